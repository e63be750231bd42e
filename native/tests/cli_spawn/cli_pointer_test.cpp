/*
 * Tests how a recorded service state is judged: whether its form marker is consistent, how its
 * program pointer is classified, and what form information follows from that. The first two tests
 * use real folders, files and a link in a temporary directory, because the outcomes depend on what
 * exists and on resolved paths. The last one passes pointer values directly and needs no files.
 */
#include "cli_spawn/cli_pointer.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_cli_home.hpp"

namespace quon::cli_spawn {
namespace {

namespace fs = std::filesystem;
using records::ServeState;

// bin/quon.exe, its sibling bin2/quon.exe, and a link to bin.
class MarkerLayout {
 public:
  // The folders come first, since opening a file for writing does not create its parent. The
  // program files need only exist; they are never run.
  MarkerLayout() {
    fs::create_directories(bin());
    fs::create_directories(bin2());
    std::ofstream(program()) << "x";
    std::ofstream(bin2() / "quon.exe") << "x";
    fs::create_directory_symlink(bin(), linked_bin());
  }
  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path bin2() const { return dir_.path() / "bin2"; }
  fs::path linked_bin() const { return dir_.path() / "linked"; }
  fs::path program() const { return bin() / "quon.exe"; }

 private:
  // Owns the folder that the returned paths point into, so the layout must stay alive while they
  // are used.
  testing::TempDir dir_;
};

// Keeps an absent value apart from an empty one, because the tables test both.
ServeState marker(std::optional<std::string> form, std::optional<std::string> root, std::optional<std::string> bin,
                  std::optional<std::string> version) {
  ServeState state;
  state.install_form = std::move(form);
  state.install_root = std::move(root);
  state.quon_bin = std::move(bin);
  state.cli_version = std::move(version);
  return state;
}

TEST(FormMarker, TableOfMarkers) {
  MarkerLayout l;
  const std::string bin = l.bin().string();
  const std::string program = l.program().string();
  const std::string absent = (l.bin() / "absent.exe").string();
  // Neither this folder nor absent.exe is ever created, so resolving either path has to fail.
  const std::string absent_root = (l.bin() / "no-such-dir").string();
  const std::string sibling = (l.bin2() / "quon.exe").string();
  const std::string not_found = "No such file or directory (os error 2)";

  struct Case {
    const char* name;
    ServeState state;
    std::optional<std::string> error;  // none: valid
  };
  // Several rows fix the order of the checks: root, program and version must be present, then the
  // program is resolved, then the root, and last the containment is tested. With everything
  // missing the root is reported, and with both paths unresolvable the program is. The sibling row
  // has "bin2/quon.exe" against the root "bin": its text starts with the root's text, yet it is
  // not inside. The link and dot-dot row resolves to the plain bin folder on both sides and
  // passes.
  const Case cases[] = {
      {"no marker", marker(std::nullopt, std::nullopt, program, std::nullopt), std::nullopt},
      {"dev without root", marker("dev", std::nullopt, program, std::nullopt), std::nullopt},
      {"dev tests nothing else", marker("dev", absent_root, absent, ""), std::nullopt},
      {"release inside", marker("release", bin, program, "1.0.0"), std::nullopt},
      {"release, version of blanks is not empty", marker("release", bin, program, " "), std::nullopt},
      {"release through a link and dot-dot",
       marker("release", l.linked_bin().string(), (l.bin2() / ".." / "bin" / "quon.exe").string(), "1"), std::nullopt},
      {"release, program equal to root", marker("release", program, program, "1"), std::nullopt},
      {"release without root", marker("release", std::nullopt, program, "1"),
       "形态标记 install_form=release 但缺 install_root"},
      {"empty root is tested first", marker("release", "", std::nullopt, std::nullopt),
       "形态标记 install_form=release 但缺 install_root"},
      {"release without program", marker("release", bin, std::nullopt, "1"),
       "形态标记 install_form=release 但缺 quon_bin 指针"},
      {"release with empty program", marker("release", bin, "", "1"),
       "形态标记 install_form=release 但缺 quon_bin 指针"},
      {"release without version", marker("release", bin, program, std::nullopt),
       "形态标记 install_form=release 但缺 cli_version"},
      {"release with empty version", marker("release", bin, program, ""),
       "形态标记 install_form=release 但缺 cli_version"},
      {"program cannot be resolved", marker("release", absent_root, absent, "1"),
       "quon_bin 无法解析（" + absent + "）：" + not_found},
      {"root cannot be resolved", marker("release", absent_root, program, "1"),
       "install_root 无法解析（" + absent_root + "）：" + not_found},
      {"sibling folder sharing a text prefix", marker("release", bin, sibling, "1"),
       "quon_bin（" + fs::canonical(sibling).string() + "）不在 install_root（" + fs::canonical(l.bin()).string() +
           "）内"},
      {"capitalised form", marker("Release", bin, program, "1"),
       "install_form 取值非法：Release（应为 dev 或 release）"},
      {"empty form", marker("", bin, program, "1"), "install_form 取值非法：（应为 dev 或 release）"},
      {"form with a blank", marker("dev ", bin, program, "1"), "install_form 取值非法：dev （应为 dev 或 release）"},
  };
  for (const auto& c : cases) {
    auto result = check_form_marker(c.state);
    if (c.error) {
      // Leaves the test before error() could be read from a valid result; the name in the message
      // identifies the row.
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << (result ? "" : result.error());
    }
  }
}

TEST(CliPointer, Classification) {
  MarkerLayout l;
  const std::string program = l.program().string();
  const std::string absent = (l.bin() / "absent.exe").string();

  // The expected value is either one of the pointer kinds or an error text, so one comparison
  // covers both outcomes.
  struct Case {
    const char* name;
    std::optional<ServeState> state;
    std::expected<CliPointer, std::string> expected;
  };
  // The row with the form "bogus" would fail the marker check, but its program is gone, so it must
  // be classified as missing instead. An invalid marker is an error only when the program exists.
  // There the root is bin2 while the program lies in bin, and the message shows both paths in
  // resolved form.
  const Case cases[] = {
      {"no state", std::nullopt, CliNoPointer{}},
      {"state without program", marker("release", l.bin().string(), std::nullopt, "1"), CliNoPointer{}},
      {"program gone, marker not looked at", marker("bogus", std::nullopt, absent, std::nullopt), CliMissing{absent}},
      {"valid", marker("release", l.bin().string(), program, "1"), CliFound{program}},
      {"invalid marker", marker("release", l.bin2().string(), program, "1"),
       std::unexpected("本机 CLI 形态标记校验失败：quon_bin（" + fs::canonical(l.program()).string() +
                       "）不在 install_root（" + fs::canonical(l.bin2()).string() + "）内")},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_cli_pointer(c.state), c.expected) << c.name;
}

TEST(CliPointer, FormInfoOfEachPointer) {
  using records::CliFormInfo;
  using records::DeploymentRole;
  // A pointer makes the role controller even when its program is gone; only the lack of a pointer
  // gives desktop.
  EXPECT_EQ(cli_form_info(CliFound{"/x/quon.exe"}), (CliFormInfo{true, "/x/quon.exe", DeploymentRole::controller}));
  // The path of a missing program is not passed on: the information holds no path, just as if none
  // had been recorded.
  EXPECT_EQ(cli_form_info(CliMissing{"/x/quon.exe"}), (CliFormInfo{false, std::nullopt, DeploymentRole::controller}));
  EXPECT_EQ(cli_form_info(CliMissing{std::nullopt}), (CliFormInfo{false, std::nullopt, DeploymentRole::controller}));
  EXPECT_EQ(cli_form_info(CliNoPointer{}), (CliFormInfo{false, std::nullopt, DeploymentRole::desktop}));
}

}  // namespace
}  // namespace quon::cli_spawn
