// spawn_quon_cli_form, the upgrade commands, the cancel command and the single-run shape's
// failures, through the router with the fake program.

#include <gtest/gtest.h>

#include "cli_spawn/cancel_registry.hpp"
#include "cli_spawn/cli_subcommand.hpp"
#include "fake_cli_home.hpp"

namespace quon::cli_spawn {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::answer_value;
using testing::FakeCliHome;
using testing::invoke;

// Three of the cases below share this answer: no serve.json, a serve.json without quonBin, and one
// that does not parse as JSON.
constexpr const char* kNoPointer = "未找到 quon 命令行工具（serve_state 无 quon_bin 指针）";

// The text carries the full program path, which differs from one temporary home to the next, so
// the expected message is built while the test runs.
std::string stale_pointer(const fs::path& path) {
  return "本机 CLI 指针已失效：serve_state 记录的 quon_bin（" + path.string() +
         "）不存在——请重新运行 `quon serve start`，或重装 quon CLI 后再试。";
}

// How the home's serve state is spoilt, and what the form query and a CLI-backed command answer.
struct PointerCase {
  // Becomes the suffix of the test's name, so it has to be unique among the cases and hold only
  // letters, digits and underscores.
  std::string name;
  // Runs after the home has installed the program and written a valid serve.json, so a case only
  // changes the one thing it is about. The installed case changes nothing.
  std::function<void(const FakeCliHome&)> arrange;
  // The whole answer of the form query. A path of PROGRAM is a placeholder for the home's program
  // path, which is not known until the home exists.
  Json form;
  std::function<std::string(const FakeCliHome&)> command_error;  // empty: the command runs
  // How the form query's standard error must begin; empty demands silence from the form query and
  // from the command as well.
  std::string stderr_line;
};

class PointerThroughCommands : public ::testing::TestWithParam<PointerCase> {};

// The same spoilt home is asked twice. The form query must succeed in every case, since "not
// found" is an ordinary answer there, while the command turns the same state into an error text.
TEST_P(PointerThroughCommands, FormQueryAndCommands) {
  const auto& c = GetParam();
  FakeCliHome home;
  c.arrange(home);
  auto form = c.form;
  // A null path compares unequal to the placeholder and stays null, so the cases that find nothing
  // pass through unchanged.
  if (form["path"] == "PROGRAM") form["path"] = home.program().string();

  ::testing::internal::CaptureStderr();
  auto form_answer = invoke(home.app(), "spawn_quon_cli_form", Json::object());
  std::string form_stderr = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(form_answer.ok);
  EXPECT_EQ(answer_value(form_answer), form);

  ::testing::internal::CaptureStderr();
  // Stands for the commands that need the program: it either fails with the pointer's error or
  // leaves exactly one line in the fake program's log.
  auto run = invoke(home.app(), "spawn_quon_skills_list", Json::object());
  std::string run_stderr = ::testing::internal::GetCapturedStderr();
  // An empty std::function tests as false, which is how a case says that the command has to run.
  if (c.command_error) {
    ASSERT_FALSE(run.ok);
    EXPECT_EQ(answer_value(run), c.command_error(home));
    // An empty log shows that the error was found before the program was started, not reported by
    // it.
    EXPECT_TRUE(home.runs().empty());
  } else {
    ASSERT_TRUE(run.ok) << run.json;
    EXPECT_EQ(home.runs().size(), 1u);
  }
  if (c.stderr_line.empty()) {
    EXPECT_EQ(form_stderr, "");
    EXPECT_EQ(run_stderr, "");
  } else {
    // Only the beginning is compared, because the expected text for the unreadable state stops at
    // a colon and leaves the reason after it open.
    EXPECT_TRUE(form_stderr.starts_with(c.stderr_line)) << form_stderr;
    EXPECT_TRUE(form_stderr.ends_with("\n"));
  }
}

// The form is "desktop" when no program pointer can be read from the serve state, and "controller"
// as soon as one is there, even if its file is gone or the install marker is invalid. So found and
// form vary separately: a deleted program gives found false with "controller".
INSTANTIATE_TEST_SUITE_P(
    Cases, PointerThroughCommands,
    ::testing::Values(PointerCase{"installed",
                                  [](const FakeCliHome&) {},
                                  {{"found", true}, {"path", "PROGRAM"}, {"form", "controller"}},
                                  {},
                                  ""},
                      PointerCase{"no_serve_state",
                                  [](const FakeCliHome& h) { fs::remove(h.home() / "serve.json"); },
                                  {{"found", false}, {"path", nullptr}, {"form", "desktop"}},
                                  [](const FakeCliHome&) { return std::string(kNoPointer); },
                                  ""},
                      PointerCase{"serve_state_without_program",
                                  [](const FakeCliHome& h) {
                                    // Starting from the complete state and erasing one key keeps
                                    // the missing pointer the only difference from a valid home.
                                    auto state = h.release_serve_state();
                                    state.erase("quonBin");
                                    h.write_serve_state(state);
                                  },
                                  {{"found", false}, {"path", nullptr}, {"form", "desktop"}},
                                  [](const FakeCliHome&) { return std::string(kNoPointer); },
                                  ""},
                      PointerCase{"unreadable_serve_state",
                                  [](const FakeCliHome& h) { h.write_file("serve.json", "{not json"); },
                                  {{"found", false}, {"path", nullptr}, {"form", "desktop"}},
                                  [](const FakeCliHome&) { return std::string(kNoPointer); },
                                  "serve_state 读取失败（按无 quon_bin 指针处理）: "},
                      PointerCase{"program_deleted",
                                  [](const FakeCliHome& h) { fs::remove(h.program()); },
                                  {{"found", false}, {"path", nullptr}, {"form", "controller"}},
                                  [](const FakeCliHome& h) { return stale_pointer(h.program()); },
                                  ""},
                      PointerCase{
                          "invalid_marker",
                          [](const FakeCliHome& h) {
                            // The capital letter alone makes the marker invalid: "release" passes
                            // in the installed case, "Release" does not. The program is still on
                            // disk, yet the query answers found false with a null path.
                            auto state = h.release_serve_state();
                            state["installForm"] = "Release";
                            h.write_serve_state(state);
                          },
                          {{"found", false}, {"path", nullptr}, {"form", "controller"}},
                          [](const FakeCliHome&) {
                            return std::string(
                                "本机 CLI 形态标记校验失败：install_form 取值非法：Release（应为 dev 或 release）");
                          },
                          "形态查询：本机 CLI 形态标记校验失败（按主控机形态处理，不裁面）: 本机 CLI "
                          "形态标记校验失败：install_form 取值非法：Release（应为 dev 或 release）"},
                      PointerCase{"dev_marker_outside_any_root",
                                  [](const FakeCliHome& h) {
                                    // A dev marker without an install root is accepted: the
                                    // program is found and the command runs, with nothing written
                                    // to standard error.
                                    auto state = h.release_serve_state();
                                    state["installForm"] = "dev";
                                    state.erase("installRoot");
                                    h.write_serve_state(state);
                                  },
                                  {{"found", true}, {"path", "PROGRAM"}, {"form", "controller"}},
                                  {},
                                  ""}),
    [](const auto& info) { return info.param.name; });

// Each case is checked twice: through the router, by what the fake program logged, and against the
// planning functions, because the log does not show the time-out.
TEST(UpgradeCommands, ArgumentListsAndTheApplicationVersion) {
  struct Case {
    std::string command;
    // Given to the home as the application's version; the check command has to pass it on
    // unchanged after --desktop-version, pre-release and build parts included.
    std::string version;
    Json args;
    std::vector<std::string> expected;
    // The default fits the check cases; upgrading everything overrides it with 1800 seconds.
    std::chrono::seconds timeout = std::chrono::seconds(90);
  };
  const std::vector<std::string> check{"upgrade", "--check", "--json", "--desktop-version"};
  // Appends to a copy, so the common beginning stays intact for the next case.
  auto with = [&](std::vector<std::string> tail) {
    auto list = check;
    list.insert(list.end(), tail.begin(), tail.end());
    return list;
  };
  // An absent, null, empty or blank minimum version leaves --min-client-version out altogether;
  // the blank one includes U+3000, the ideographic space. Otherwise the value is trimmed first: "
  // 1.4.0 \n" becomes 1.4.0.
  const Case cases[] = {
      {"spawn_quon_upgrade_check", "0.5.2", Json::object(), with({"0.5.2"})},
      {"spawn_quon_upgrade_check", "0.5.2", {{"remoteMinClientVersion", nullptr}}, with({"0.5.2"})},
      {"spawn_quon_upgrade_check", "0.5.2", {{"remoteMinClientVersion", ""}}, with({"0.5.2"})},
      {"spawn_quon_upgrade_check", "0.5.2", {{"remoteMinClientVersion", " \t\u3000\n"}}, with({"0.5.2"})},
      {"spawn_quon_upgrade_check",
       "0.5.2",
       {{"remoteMinClientVersion", "  1.4.0 \n"}},
       with({"0.5.2", "--min-client-version", "1.4.0"})},
      {"spawn_quon_upgrade_check",
       "1.2.3-beta.1+build.7",
       {{"remoteMinClientVersion", "2.0.0-rc.1"}},
       with({"1.2.3-beta.1+build.7", "--min-client-version", "2.0.0-rc.1"})},
      {"spawn_quon_upgrade_all", "0.5.2", Json::object(), {"upgrade", "--all"}, std::chrono::seconds(1800)},
  };
  for (const auto& c : cases) {
    // A new home for each case starts with an empty log, so the single run counted below belongs
    // to this case.
    FakeCliHome home(FakeCliHome::Options{.app_version = c.version});
    home.write_scenario({{"rules", {{{"prefix", {"upgrade"}}, {"stdout", "{\"upgrade\":false}"}, {"exitCode", 0}}}}});
    auto answer = invoke(home.app(), c.command, c.args);
    ASSERT_TRUE(answer.ok) << answer.json;
    // Compares the whole object, so an additional key in the answer of an ordinary run fails here
    // too.
    EXPECT_EQ(answer_value(answer),
              (Json{{"exitCode", 0}, {"stdout", "{\"upgrade\":false}"}, {"stderr", ""}, {"timedOut", false}}));
    auto runs = home.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["args"].get<std::vector<std::string>>(), c.expected) << c.args.dump();

    // The same list as planned, with its time-out.
    auto min = c.args.contains("remoteMinClientVersion") && c.args["remoteMinClientVersion"].is_string()
                   ? std::optional<std::string>(c.args["remoteMinClientVersion"].get<std::string>())
                   : std::nullopt;
    // The check's minimum version goes through trim_to_option before planning, so blank text and
    // an absent value give the same plan.
    auto planned =
        c.command == "spawn_quon_upgrade_all" ? args_upgrade_all() : args_upgrade_check(c.version, trim_to_option(min));
    EXPECT_EQ(planned, (CliCall{c.expected, c.timeout}));
  }
}

// A number where text is expected is refused while the arguments are read, and no program is
// started for it.
TEST(UpgradeCommands, ArgumentErrorRunsNothing) {
  FakeCliHome home;
  auto answer = invoke(home.app(), "spawn_quon_upgrade_check", {{"remoteMinClientVersion", 3}});
  ASSERT_FALSE(answer.ok);
  // The message must name the argument and the command; the detail after the colon is left open.
  EXPECT_TRUE(answer_value(answer).get<std::string>().starts_with(
      "invalid args `remoteMinClientVersion` for command `spawn_quon_upgrade_check`: "));
  EXPECT_TRUE(home.runs().empty());
}

TEST(CancelCommand, AnswersWhetherARunWasFlagged) {
  FakeCliHome home;
  // The commands reach this same process-wide registry, so an entry made here directly is visible
  // to the cancel command.
  auto& registry = CancelRegistry::instance();

  // An id that was never registered is answered with false, not with an error.
  EXPECT_EQ(invoke(home.app(), "spawn_quon_mail_profile_adaptation_cancel", {{"operationId", "never-used"}}).json,
            "false");

  auto flag = registry.register_operation("op-1");
  // Cancelling sets the flag but keeps the entry, so a second cancel of the same id is still
  // answered with true. Only unregistering ends that.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(invoke(home.app(), "spawn_quon_mail_profile_adaptation_cancel", {{"operationId", "op-1"}}).json, "true");
  }
  EXPECT_TRUE(flag->load());
  // Ids are compared byte for byte.
  EXPECT_EQ(invoke(home.app(), "spawn_quon_mail_profile_adaptation_cancel", {{"operationId", "OP-1"}}).json, "false");
  registry.unregister_operation("op-1");
  EXPECT_EQ(invoke(home.app(), "spawn_quon_mail_profile_adaptation_cancel", {{"operationId", "op-1"}}).json, "false");

  // A missing, a numeric and a null id are argument errors, unlike an unknown id, which is
  // answered with false.
  for (const Json& bad : {Json::object(), Json{{"operationId", 7}}, Json{{"operationId", nullptr}}}) {
    auto answer = invoke(home.app(), "spawn_quon_mail_profile_adaptation_cancel", bad);
    ASSERT_FALSE(answer.ok) << bad.dump();
    EXPECT_TRUE(answer_value(answer).get<std::string>().starts_with(
        "invalid args `operationId` for command `spawn_quon_mail_profile_adaptation_cancel`: "));
  }
}

// Registering an id again gives a new flag, and a cancel reaches only that one. A holder of the
// first flag keeps a readable flag that this id no longer sets. The empty string serves as an id
// like any other.
TEST(CancelRegistry, ALaterRegistrationReplacesTheEntry) {
  auto& registry = CancelRegistry::instance();
  auto first = registry.register_operation("");
  auto second = registry.register_operation("");
  EXPECT_TRUE(registry.cancel_operation(""));
  EXPECT_FALSE(first->load());
  EXPECT_TRUE(second->load());
  // The registry outlives the test, so the entry must not stay behind for others in the same
  // process.
  registry.unregister_operation("");
  EXPECT_FALSE(registry.cancel_operation(""));
  registry.unregister_operation("");  // removing an absent id is no error
}

}  // namespace
}  // namespace quon::cli_spawn
