/*
 * Runs the role command against a temporary home in which a fake CLI program records its calls.
 * Each table row prepares the home, invokes the command once and compares either the failure text
 * or the steps, both as reported in the answer and as the program received them. Further tests pin
 * the exact JSON of the step outcomes and the refusal of bad arguments before the program is run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fake_cli_home.hpp"

namespace {

namespace fs = std::filesystem;
using quon::json::Json;
using quon::testing::FakeCliHome;
using testing::StartsWith;

// These argument lists serve twice: as the expected "argv" in the answer and as the expected
// arguments of the recorded runs.
const Json kProfile = {"profile", "use", "quon-agent"};
const Json kUninstall = {"serve", "uninstall", "--all"};

Json serve_state(const FakeCliHome& home, std::string bind_host) {
  // Only the bind host is replaced. The port 9719 expected in the start steps comes from the
  // release state itself.
  Json state = home.release_serve_state();
  state["bindHost"] = std::move(bind_host);
  return state;
}

// One row of the table. The arrange function runs after the home is created and before the
// command, so it alone decides which files the command finds.
struct RoleCase {
  std::string name;
  std::string role;
  std::string mode;
  // Prepares the home: serve.json, the program, its scenario.
  std::function<void(const FakeCliHome&)> arrange;
  // Chooses which of the fields below is compared: the steps when true, the failure text when
  // false.
  bool ok;
  // The steps' argument lists on success, or the failure text with "{home}" for the home folder.
  Json steps;
  std::string failure = {};
  // For messages that end in a text the row does not pin, such as the reason a process could not
  // be started.
  bool failure_is_prefix = false;
};

class ApplyRole : public testing::TestWithParam<RoleCase> {};

TEST_P(ApplyRole, RunsThePlanThroughTheProgram) {
  const auto& c = GetParam();
  // The home starts without the program, so a row that needs it must install it in its arrange
  // function.
  FakeCliHome home(FakeCliHome::Options{.app_version = "0.5.2", .install = false});
  c.arrange(home);
  auto answer = quon::testing::invoke(home.app(), "spawn_quon_apply_role", {{"role", c.role}, {"mode", c.mode}});
  // Stops here on a wrong outcome, because the code below reads the answer as either a text or an
  // object depending on it.
  ASSERT_EQ(answer.ok, c.ok) << answer.json;
  std::vector<Json> runs = home.runs();
  if (!c.ok) {
    std::string expected = c.failure;
    // 6 is the length of "{home}". Only the first occurrence is replaced, so a failure text may
    // name the folder once.
    if (auto at = expected.find("{home}"); at != std::string::npos) expected.replace(at, 6, home.home().string());
    std::string text = quon::testing::answer_value(answer).get<std::string>();
    if (c.failure_is_prefix) {
      EXPECT_THAT(text, StartsWith(expected));
    } else {
      EXPECT_EQ(text, expected);
    }
    return;
  }
  Json result = quon::testing::answer_value(answer);
  EXPECT_EQ(result["role"], c.role);
  EXPECT_EQ(result["mode"], c.mode);
  // Starts as an explicit empty array, so that a plan without steps equals the expected empty list
  // rather than comparing null with it.
  Json argvs = Json::array();
  for (const auto& step : result["steps"]) argvs.push_back(step["argv"]);
  EXPECT_EQ(argvs, c.steps);
  // The sizes must agree before the loop, which uses the index of a run to pick the expected step.
  // For an empty plan this also proves that the program was not run.
  ASSERT_EQ(runs.size(), c.steps.size());
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i]["args"], c.steps[i]);
}

// A named function, so rows that need nothing but the program can pass it directly as their
// arrange function.
void install_program(const FakeCliHome& home) { quon::testing::install_fake_cli(home.program()); }

// The first row succeeds with a broken serve.json and no program, which shows that a desktop
// "ensure" depends on neither. Rows that fail before any step leave their step list empty, as it
// is not compared.
INSTANTIATE_TEST_SUITE_P(
    Table, ApplyRole,
    testing::Values(
        RoleCase{"DesktopEnsureNeedsNothing", "desktop", "ensure",
                 [](const FakeCliHome& h) { h.write_file("serve.json", "{not json"); }, true, Json::array()},
        RoleCase{"DesktopReinstallFallsBackToTheInstalledProgram", "desktop", "reinstall", install_program, true,
                 Json::array({kUninstall})},
        RoleCase{"ControllerEnsureOnTheLan", "controller", "ensure",
                 [](const FakeCliHome& h) {
                   install_program(h);
                   h.write_serve_state(serve_state(h, "0.0.0.0"));
                 },
                 true, Json::array({kProfile, Json{"serve", "start", "--lan", "--port", "9719"}})},
        RoleCase{"ControllerEnsureOnLoopback", "controller", "ensure",
                 [](const FakeCliHome& h) {
                   install_program(h);
                   h.write_serve_state(serve_state(h, "127.0.0.1"));
                 },
                 true, Json::array({kProfile, Json{"serve", "start", "--port", "9719"}})},
        RoleCase{"ControllerEnsureAllAddressesWithATrailingBlank", "controller", "ensure",
                 [](const FakeCliHome& h) {
                   install_program(h);
                   h.write_serve_state(serve_state(h, "0.0.0.0 "));
                 },
                 true, Json::array({kProfile, Json{"serve", "start", "--port", "9719"}})},
        RoleCase{"ControllerReinstallWithoutServeState", "controller", "reinstall", install_program, true,
                 Json::array({kUninstall, kProfile, Json{"serve", "start"}})},
        RoleCase{"FailingStepsDoNotStopThePlan", "controller", "reinstall",
                 [](const FakeCliHome& h) {
                   install_program(h);
                   // The first two steps exit with 1 and 2, yet all three must run and the command
                   // must still succeed: a nonzero exit code is a result of the step, not a
                   // failure of the plan.
                   h.write_scenario({{"rules", Json::array({{{"prefix", {"serve", "uninstall"}}, {"exitCode", 1}},
                                                            {{"prefix", {"profile"}}, {"exitCode", 2}}})}});
                 },
                 true, Json::array({kUninstall, kProfile, Json{"serve", "start"}})},
        RoleCase{"ControllerAbortsOnAnUnreadableServeState", "controller", "ensure",
                 [](const FakeCliHome& h) {
                   install_program(h);
                   // The parser stops at column 2, where a quoted key should follow the brace. A
                   // controller needs the bind host and port from this file, so the command must
                   // fail instead of starting the service with defaults.
                   h.write_file("serve.json", "{not json");
                 },
                 false, Json::array(),
                 "读取本机服务状态（serve.json）失败，无法复现既有的服务绑定与端口，已中止以免静默改动本机拓扑：key must "
                 "be a string at line 1 column 2"},
        RoleCase{"NoProgramInstalled", "desktop", "reinstall", [](const FakeCliHome&) {}, false, Json::array(),
                 "尚未安装 quon CLI（{home}/bin/quon.exe 不存在）——请先完成「安装」步骤再注册服务"},
        RoleCase{"AFolderIsNoProgram", "controller", "ensure",
                 [](const FakeCliHome& h) { fs::create_directories(h.program()); }, false, Json::array(),
                 "尚未安装 quon CLI（{home}/bin/quon.exe 不存在）——请先完成「安装」步骤再注册服务"},
        RoleCase{"StalePointer", "controller", "ensure",
                 [](const FakeCliHome& h) {
                   Json state = h.release_serve_state();
                   // The recorded path lies in a folder that is never created. The failure must
                   // name this path, not the default place of the program.
                   state["quonBin"] = (h.home() / "gone" / "quon.exe").string();
                   h.write_serve_state(state);
                 },
                 false, Json::array(),
                 "本机 CLI 指针已失效：serve_state 记录的 quon_bin（{home}/gone/quon.exe）不存在——请重新运行 `quon "
                 "serve start`，或重装 quon CLI 后再试。"},
        RoleCase{"InvalidMarker", "controller", "ensure",
                 [](const FakeCliHome& h) {
                   // The program is installed so that its absence cannot be the cause and the
                   // marker check is reached.
                   install_program(h);
                   Json state = h.release_serve_state();
                   // The form is case-sensitive: "Release" is not "release".
                   state["installForm"] = "Release";
                   h.write_serve_state(state);
                 },
                 false, Json::array(), "本机 CLI 形态标记校验失败：install_form 取值非法：Release（应为 dev 或 release）"},
        RoleCase{"ProgramGoneAfterTheFirstStep", "controller", "ensure",
                 [](const FakeCliHome& h) {
                   install_program(h);
                   // The program deletes itself during the profile step, so launching the next
                   // step fails. Unlike a nonzero exit code, a failed launch makes the whole
                   // command fail, even though one step has already run.
                   h.write_scenario({{"rules", Json::array({{{"prefix", {"profile"}}, {"deleteSelf", true}}})}});
                 },
                 false, Json::array(), "进程拉起失败（{home}/bin/quon.exe）: ", true}),
    [](const auto& info) { return info.param.name; });

TEST(ApplyRoleOutcomes, RecordsEveryStepsOutcome) {
  FakeCliHome home;
  // The rules match on the first arguments. The profile rule sets an exit code and an error text,
  // the serve rule only an output, so its exit code is expected to be 0.
  home.write_scenario({{"rules", Json::array({{{"prefix", {"profile"}}, {"exitCode", 1}, {"stderr", "no profile\n"}},
                                              {{"prefix", {"serve"}}, {"stdout", "started\n"}}})}});
  auto answer =
      quon::testing::invoke(home.app(), "spawn_quon_apply_role", {{"role", "controller"}, {"mode", "ensure"}});
  ASSERT_TRUE(answer.ok) << answer.json;
  // Comparing the raw text also pins the order of the keys and the empty strings for output that
  // was not produced.
  EXPECT_EQ(
      answer.json,
      R"({"role":"controller","mode":"ensure","steps":[)"
      R"({"argv":["profile","use","quon-agent"],"outcome":{"exitCode":1,"stdout":"","stderr":"no profile\n","timedOut":false}},)"
      R"({"argv":["serve","start","--port","9719"],"outcome":{"exitCode":0,"stdout":"started\n","stderr":"","timedOut":false}}]})");
}

TEST(ApplyRoleArguments, RefusesUnknownRolesAndModesBeforeAnything) {
  struct Case {
    Json args;
    std::string error;
  };
  // The rows cover a role with a wrong capital, an unknown mode and an absent role. Each message
  // names the offending argument.
  for (const Case& c : std::vector<Case>{
           {{{"role", "Controller"}, {"mode", "ensure"}},
            "invalid args `role` for command `spawn_quon_apply_role`: unknown variant `Controller`, expected "
            "`controller` or `desktop`"},
           {{{"role", "desktop"}, {"mode", "fresh"}},
            "invalid args `mode` for command `spawn_quon_apply_role`: unknown variant `fresh`, expected `ensure` or "
            "`reinstall`"},
           {{{"mode", "ensure"}},
            "invalid args `role` for command `spawn_quon_apply_role`: command spawn_quon_apply_role missing required "
            "key role"},
       }) {
    // A new home for each row, so an empty list of runs speaks for this call alone.
    FakeCliHome home;
    auto answer = quon::testing::invoke(home.app(), "spawn_quon_apply_role", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(quon::testing::answer_value(answer), c.error);
    EXPECT_TRUE(home.runs().empty());
  }
}

}  // namespace
