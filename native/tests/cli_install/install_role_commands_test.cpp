/*
 * Calls the load_install_role and save_install_role commands by name through a test app and
 * compares their JSON answers and the file they share, install_role.json under QUON_HOME. The
 * fixture wraps both commands, and put() writes raw file content so that loading can be tested
 * apart from saving. Errors come back as JSON strings, which is why the expected texts carry
 * escaped quotes.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using quon::json::Json;
using quon::testing::invoke;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class InstallRoleCommands : public testing::Test {
 protected:
  quon::testing::TempDir dir;
  fs::path home = dir.path() / "quon-home";
  fs::path file = home / "install_role.json";
  quon::framework::AppHandle app =
      quon::testing::make_test_app({{"HOME", dir.path().string()}, {"QUON_HOME", home.string()}});

  quon::framework::Answer load() { return invoke(app, "load_install_role", Json::object()); }
  // The outer braces build the arguments object, with the record under the name that the command
  // expects.
  quon::framework::Answer save(Json record) { return invoke(app, "save_install_role", {{"record", record}}); }
  // Creates the folder first, since opening a file in a missing folder would fail without a
  // report.
  void put(std::string_view text) {
    fs::create_directories(home);
    std::ofstream(file, std::ios::binary) << text;
  }
};

TEST_F(InstallRoleCommands, LoadAnswersTheStoredRecordOrNull) {
  struct Case {
    std::optional<std::string> content;  // none: no file
    bool ok;
    std::string answer;  // "{path}" stands for the file's path
  };
  // No file and a stored null give the same answer. Unknown fields are dropped, and an array is
  // read by position, role first. Column 17 in the variant error is where "Desktop" ends: eight
  // characters up to the colon plus nine with its quotes.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, true, "null"},
           {"null", true, "null"},
           {R"({"role":"desktop","chosenAt":"x","extra":[1]})", true, R"({"role":"desktop","chosenAt":"x"})"},
           {R"(["controller","2026-01-01T00:00:00.000Z"])", true,
            R"({"role":"controller","chosenAt":"2026-01-01T00:00:00.000Z"})"},
           {"{}", false, "\"角色记录解析失败（{path}）：missing field `role` at line 1 column 2\""},
           {"", false, "\"角色记录解析失败（{path}）：EOF while parsing a value at line 1 column 0\""},
           {R"({"role":"Desktop","chosenAt":"x"})", false,
            "\"角色记录解析失败（{path}）：unknown variant `Desktop`, expected `controller` or `desktop` at line 1 "
            "column 17\""},
           {"\xFF", false, "\"stream did not contain valid UTF-8\""},
       }) {
    SCOPED_TRACE(c.content.value_or("(no file)"));
    // Clears the previous case's file, so that the case without content really runs with no file.
    fs::remove_all(home);
    if (c.content) put(*c.content);
    auto answer = load();
    EXPECT_EQ(answer.ok, c.ok);
    std::string expected = c.answer;
    if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, file.string());
    EXPECT_EQ(answer.json, expected);
  }
}

TEST_F(InstallRoleCommands, LoadTreatsAFileItCannotExamineAsNoRecord) {
  fs::create_directories(home);
  fs::create_symlink(file, file);  // stat fails with a loop, not with "no such file"
  auto answer = load();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
}

TEST_F(InstallRoleCommands, SaveThenLoadGivesBackTheRecord) {
  auto saved = save({{"role", "controller"}, {"chosenAt", "2026-12-16T07:00:00.000Z"}});
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(saved.json, "null");
  // Fixes the layout on disk: two blanks of indent, role before chosenAt and no newline at the
  // end.
  EXPECT_EQ(read_file(file), "{\n  \"role\": \"controller\",\n  \"chosenAt\": \"2026-12-16T07:00:00.000Z\"\n}");

  // Saving again replaces the first record, and an empty chosenAt is accepted as it stands.
  ASSERT_TRUE(save({{"role", "desktop"}, {"chosenAt", ""}}).ok);
  auto loaded = load();
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.json, R"({"role":"desktop","chosenAt":""})");
}

TEST_F(InstallRoleCommands, SaveRefusesABadRecordAndWritesNothing) {
  auto answer = save({{"role", "desktop"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, "\"invalid args `record` for command `save_install_role`: missing field `chosenAt`\"");
  // The arguments are refused before the command runs far enough to create its folder.
  EXPECT_FALSE(fs::exists(home));
}

TEST_F(InstallRoleCommands, ReportsFileErrorsWithTheSystemsText) {
  // Reading and writing fail with the same system error but are reported differently: saving adds
  // its own text and the path, loading passes the system's text on alone.
  fs::create_directories(file);  // a folder where the file belongs
  auto saved = save({{"role", "desktop"}, {"chosenAt", "x"}});
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.json, "\"角色记录落盘失败（" + file.string() + "）：Is a directory (os error 21)\"");
  auto loaded = load();
  EXPECT_FALSE(loaded.ok);
  EXPECT_EQ(loaded.json, "\"Is a directory (os error 21)\"");
}

}  // namespace
