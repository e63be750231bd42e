// The CLI-backed commands answer through quon-ipc, the program's test door, with the fake
// program installed in the home that the environment names.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "cli_spawn/cli_runner.hpp"
#include "fake_cli_home.hpp"

namespace quon {
namespace {

using namespace std::chrono_literals;
using json::Json;

// Starts a new quon-ipc process for each command, so nothing kept in memory by one call is there
// for the next. Only the home on disk and its run log are shared.
TEST(QuonIpc, EveryCliCommandAnswersWithTheFakeProgram) {
  testing::FakeCliHome home;
  // A rule without args or prefix answers every command, so one expected outcome serves nearly the
  // whole list.
  home.write_scenario({{"rules", {{{"stdout", "{}"}, {"exitCode", 0}}}}});
  // quon-ipc reads the live environment, which the child inherits from this process.
  ::setenv("QUON_HOME", home.home().c_str(), 1);

  // All the members have to be present, since a payload without target_regions is refused before
  // the program starts. Empty lists are enough.
  const Json payload = {{"company_name_zh", "甲"},
                        {"company_name_en", "A"},
                        {"brand_short", "a"},
                        {"business_description", "d"},
                        {"advantages", Json::array()},
                        {"product_lines", Json::array()},
                        {"target_regions", Json::array()},
                        {"target_customer_types", Json::array()}};
  // Gives each command the smallest arguments it accepts; optional ones such as schedule, product
  // and entryUrl are left out. The order carries no state from one call to the next.
  const std::pair<std::string, Json> calls[] = {
      {"spawn_quon_cli_form", Json::object()},
      {"spawn_quon_upgrade_check", {{"remoteMinClientVersion", "1.0.0"}}},
      {"spawn_quon_upgrade_all", Json::object()},
      {"spawn_quon_mail_profile_adaptation_show", Json::object()},
      {"spawn_quon_mail_profile_adaptation_generate", {{"operationId", "o"}, {"all", true}, {"fields", Json::array()}}},
      {"spawn_quon_mail_profile_adaptation_set", {{"field", "f"}, {"text", "t"}, {"expectedRevision", 1}}},
      {"spawn_quon_mail_profile_adaptation_confirm", {{"field", "f"}, {"expectedRevision", 1}}},
      {"spawn_quon_mail_profile_adaptation_discard", {{"field", "f"}, {"expectedRevision", 1}}},
      {"spawn_quon_mail_profile_adaptation_restore", {{"field", "f"}, {"snapshotJson", "{}"}, {"expectedRevision", 1}}},
      {"spawn_quon_mail_profile_adaptation_cancel", {{"operationId", "o"}}},
      {"spawn_quon_account_key_rotate", Json::object()},
      {"spawn_quon_cron_list", Json::object()},
      {"spawn_quon_cron_set", {{"job", "j"}}},
      {"spawn_quon_mail_settings", Json::object()},
      {"spawn_quon_mail_settings_set", {{"senderAddress", "a@b.c"}}},
      {"spawn_quon_mail_template_list", Json::object()},
      {"spawn_quon_mail_template_show", {{"name", "t"}}},
      {"spawn_quon_mail_template_set", {{"name", "t"}, {"subject", "s"}, {"body", "b"}, {"overrideExisting", false}}},
      {"spawn_quon_mail_template_delete", {{"name", "t"}}},
      {"spawn_quon_mail_template_reset", {{"name", "t"}}},
      {"spawn_quon_mail_template_preview", {{"name", "t"}}},
      {"spawn_quon_mail_template_variables", Json::object()},
      {"spawn_quon_skills_list", Json::object()},
      {"spawn_quon_skills_set", {{"action", "enable"}, {"id", "x"}}},
      {"spawn_quon_profile_use", {{"name", "p"}, {"force", false}}},
      {"spawn_quon_llm_sync", Json::object()},
      {"spawn_quon_llm_status", Json::object()},
      {"spawn_quon_config_set_llm", {{"provider", "p"}, {"plan", "x"}, {"model", "m"}, {"key", "k"}}},
      {"spawn_quon_config_llm_options", Json::object()},
      {"spawn_quon_config_customer_types", Json::object()},
      {"spawn_quon_config_regions", Json::object()},
      {"spawn_quon_config_get_business", Json::object()},
      {"spawn_quon_config_get_business_legacy", Json::object()},
      {"spawn_quon_config_set_business", {{"payload", payload}}},
  };
  // The outcome of a run of the fake program, expected from each command but the two handled
  // separately below.
  const Json ran = {{"exitCode", 0}, {"stdout", "{}"}, {"stderr", ""}, {"timedOut", false}};
  for (const auto& [command, args] : calls) {
    // The command name and its JSON arguments travel as two separate arguments, so no shell
    // quoting is involved. The 30s limit is for the whole quon-ipc process.
    auto outcome = cli_spawn::run_cli(QUON_IPC_PATH, cli_spawn::Argv{command, args.dump()}, 30s);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    // This is the exit code of quon-ipc itself. The fake program's own code is inside the JSON
    // answer.
    EXPECT_EQ(outcome->exit_code, 0) << command << ": " << outcome->stdout_text << outcome->stderr_text;
    auto answer = Json::parse(outcome->stdout_text);
    // This command looks the program up and reports its path and form without running it.
    if (command == "spawn_quon_cli_form") {
      EXPECT_EQ(answer, (Json{{"found", true}, {"path", home.program().string()}, {"form", "controller"}}));
    } else if (command == "spawn_quon_mail_profile_adaptation_cancel") {
      // The earlier generate call used the same id "o", but in another process that has ended, so
      // there is no entry to cancel and the answer is false.
      EXPECT_EQ(answer, false);
    } else {
      EXPECT_EQ(answer, ran) << command;
    }
  }
  // The two subtracted are the form lookup and the cancel, which start nothing: 34 calls must
  // leave 32 runs. Another command that does not run the program would change this number.
  EXPECT_EQ(home.runs().size(), std::size(calls) - 2);
}

}  // namespace
}  // namespace quon
