// Every CLI-backed command: the argument list and time-out it plans, the list the program
// really receives through the router, and the argument errors that start nothing.

#include "cli_config/cli_config_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "fake_cli_home.hpp"

namespace quon::cli_config {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::answer_value;
using testing::FakeCliHome;
using testing::invoke;

// One row of the shared table. Both the planning test and the router test read it, so expected is
// at once the list plan_cli_call must return and the list the program must log. It holds only the
// arguments, not the program's own path.
struct ListCase {
  std::string command;
  Json args;
  Argv expected;
  // Only the planning test compares this; the router test's program answers at once and never
  // comes near it. The rows use 90s for showing and generating the profile adaptation, the key
  // rotation and the llm sync, status and set commands, and 30s for the rest.
  std::chrono::seconds timeout;
};

// Mixes quotes, a line break, Chinese text, a nested list and an empty list, so that one business
// payload covers the escaping and the nesting. ArgumentErrorsRunNothing copies it to build its
// broken payload.
const Json kPayload = {
    {"company_name_zh", "宁波\"海\"贸"},
    {"company_name_en", "Ningbo Sea"},
    {"brand_short", "NS"},
    {"business_description", "line one\nline \"two\""},
    {"advantages", {"fast"}},
    {"product_lines", {{{"product_line_id", "p1"}, {"name", "Pumps"}, {"models", {"A1", "B2"}}, {"hs_code", "8413"}}}},
    {"target_regions", {"EU"}},
    {"target_customer_types", Json::array()},
};

// The single --data argument that kPayload must become. It is compared as a string, so the member
// order and the lack of spaces count: a member moved in kPayload must move here too. In these raw
// strings \" and \n are the JSON escapes themselves, and the Chinese characters stay as UTF-8.
const std::string kPayloadText =
    R"({"company_name_zh":"宁波\"海\"贸","company_name_en":"Ningbo Sea","brand_short":"NS",)"
    R"("business_description":"line one\nline \"two\"","advantages":["fast"],)"
    R"("product_lines":[{"product_line_id":"p1","name":"Pumps","models":["A1","B2"],"hs_code":"8413"}],)"
    R"("target_regions":["EU"],"target_customer_types":[]})";

// Indented JSON on several lines. The restore row expects this very text as one argument, so
// parsing it and writing it again in compact form would lose the line breaks and fail the row.
const std::string kSnapshot = "{\n  \"subject\": \"你好\",\n  \"body\": \"a \\\"b\\\"\"\n}";

// Built on the first call and then shared by three tests, which is why callers get a const
// reference and copy a row before changing it. A new command needs a row here or
// EveryCommandHasACase fails.
const std::vector<ListCase>& list_cases() {
  // The rows fix these rules. An optional argument that is null counts as absent, but an empty
  // string is still passed: product "" gives --product "", while product null gives no option.
  // Repeated and empty fields are kept, so {"a", "a", ""} yields three --field pairs. The command
  // sets the order of options, not the JSON: plan before provider still plans --provider first.
  // The operationId never appears in the list.
  static const std::vector<ListCase> cases = {
      // Mail profile adaptation.
      {"spawn_quon_mail_profile_adaptation_show",
       Json::object(),
       {"mail", "profile-adaptation", "show", "--json"},
       90s},
      {"spawn_quon_mail_profile_adaptation_generate",
       {{"operationId", "g1"}, {"all", true}, {"fields", {"a", "b"}}},
       {"mail", "profile-adaptation", "generate", "--all", "--field", "a", "--field", "b", "--json"},
       90s},
      {"spawn_quon_mail_profile_adaptation_generate",
       {{"operationId", ""}, {"all", true}, {"fields", Json::array()}},
       {"mail", "profile-adaptation", "generate", "--all", "--json"},
       90s},
      {"spawn_quon_mail_profile_adaptation_generate",
       {{"operationId", "g2"}, {"all", false}, {"fields", {"a", "a", ""}}},
       {"mail", "profile-adaptation", "generate", "--field", "a", "--field", "a", "--field", "", "--json"},
       90s},
      {"spawn_quon_mail_profile_adaptation_generate",
       {{"operationId", "g3"}, {"all", false}, {"fields", Json::array()}},
       {"mail", "profile-adaptation", "generate", "--json"},
       90s},
      {"spawn_quon_mail_profile_adaptation_set",
       {{"field", "opening"}, {"text", ""}, {"expectedRevision", 0}},
       {"mail", "profile-adaptation", "set", "--field", "opening", "--expected-revision", "0", "--text", "", "--json"},
       30s},
      {"spawn_quon_mail_profile_adaptation_set",
       {{"field", " f "}, {"text", "line\n\"quoted\" -x"}, {"expectedRevision", 4294967295u}},
       {"mail", "profile-adaptation", "set", "--field", " f ", "--expected-revision", "4294967295", "--text",
        "line\n\"quoted\" -x", "--json"},
       30s},
      {"spawn_quon_mail_profile_adaptation_confirm",
       {{"field", "opening"}, {"expectedRevision", 7}},
       {"mail", "profile-adaptation", "confirm", "--field", "opening", "--expected-revision", "7", "--json"},
       30s},
      {"spawn_quon_mail_profile_adaptation_discard",
       {{"field", ""}, {"expectedRevision", 10}},
       {"mail", "profile-adaptation", "discard", "--field", "", "--expected-revision", "10", "--json"},
       30s},
      {"spawn_quon_mail_profile_adaptation_restore",
       {{"field", "opening"}, {"snapshotJson", kSnapshot}, {"expectedRevision", 12}},
       {"mail", "profile-adaptation", "restore", "--field", "opening", "--snapshot-json", kSnapshot,
        "--expected-revision", "12", "--json"},
       30s},

      // Account key and scheduled jobs.
      {"spawn_quon_account_key_rotate", Json::object(), {"account", "key", "rotate"}, 90s},
      {"spawn_quon_cron_list", Json::object(), {"cron", "list", "--json"}, 30s},
      {"spawn_quon_cron_set", {{"job", "daily digest"}}, {"cron", "set", "daily digest"}, 30s},
      {"spawn_quon_cron_set",
       {{"job", "j"}, {"schedule", nullptr}, {"deliver", nullptr}, {"enabled", nullptr}},
       {"cron", "set", "j"},
       30s},
      {"spawn_quon_cron_set", {{"job", "j"}, {"enabled", false}}, {"cron", "set", "j", "--disabled"}, 30s},
      {"spawn_quon_cron_set", {{"job", "j"}, {"enabled", true}}, {"cron", "set", "j", "--enabled"}, 30s},
      {"spawn_quon_cron_set",
       {{"job", "j-1"}, {"schedule", "0 9 * * *"}, {"deliver", "mail"}, {"enabled", true}},
       {"cron", "set", "j-1", "--schedule", "0 9 * * *", "--deliver", "mail", "--enabled"},
       30s},
      {"spawn_quon_cron_set", {{"job", ""}, {"schedule", ""}}, {"cron", "set", "", "--schedule", ""}, 30s},

      // Mail settings and templates.
      {"spawn_quon_mail_settings", Json::object(), {"mail", "settings", "show", "--json"}, 30s},
      {"spawn_quon_mail_settings_set",
       {{"senderAddress", ""}},
       {"mail", "settings", "set", "--sender-address", "", "--json"},
       30s},
      {"spawn_quon_mail_template_list", Json::object(), {"mail", "template", "list", "--json"}, 30s},
      {"spawn_quon_mail_template_show",
       {{"name", "first touch"}},
       {"mail", "template", "show", "first touch", "--json"},
       30s},
      {"spawn_quon_mail_template_set",
       {{"name", "t"}, {"subject", "s"}, {"body", "b"}, {"overrideExisting", false}},
       {"mail", "template", "set", "t", "--data", R"({"body":"b","subject":"s"})", "--json"},
       30s},
      {"spawn_quon_mail_template_set",
       {{"overrideExisting", true}, {"body", "第一行\n\t/\u007f\u0001"}, {"subject", "say \"hi\" \\"}, {"name", "t-1"}},
       {"mail", "template", "set", "t-1", "--data",
        "{\"body\":\"第一行\\n\\t/\u007f\\u0001\",\"subject\":\"say \\\"hi\\\" \\\\\"}", "--override", "--json"},
       30s},
      {"spawn_quon_mail_template_delete", {{"name", "n-"}}, {"mail", "template", "delete", "n-", "--json"}, 30s},
      {"spawn_quon_mail_template_reset", {{"name", ""}}, {"mail", "template", "reset", "", "--json"}, 30s},
      {"spawn_quon_mail_template_preview", {{"name", "t"}}, {"mail", "template", "preview", "t", "--json"}, 30s},
      {"spawn_quon_mail_template_preview",
       {{"name", "t"}, {"product", nullptr}},
       {"mail", "template", "preview", "t", "--json"},
       30s},
      {"spawn_quon_mail_template_preview",
       {{"name", "t"}, {"product", ""}},
       {"mail", "template", "preview", "t", "--product", "", "--json"},
       30s},
      {"spawn_quon_mail_template_variables", Json::object(), {"mail", "template", "variables", "--json"}, 30s},

      // Skills and profiles.
      {"spawn_quon_skills_list", Json::object(), {"skills", "list", "--json"}, 30s},
      {"spawn_quon_skills_set", {{"action", "disable"}, {"id", "X"}}, {"skills", "disable", "X"}, 30s},
      {"spawn_quon_skills_set", {{"action", "enable"}, {"id", ""}}, {"skills", "enable", ""}, 30s},
      {"spawn_quon_profile_use", {{"name", "sales team"}, {"force", false}}, {"profile", "use", "sales team"}, 30s},
      {"spawn_quon_profile_use", {{"name", "p"}, {"force", true}}, {"profile", "use", "p", "--force"}, 30s},

      // Language model and business profile.
      {"spawn_quon_llm_sync", Json::object(), {"llm", "sync"}, 90s},
      {"spawn_quon_llm_status", Json::object(), {"llm", "status", "--json"}, 90s},
      {"spawn_quon_config_set_llm",
       {{"provider", "p"}, {"plan", "free"}, {"model", "m"}, {"key", "sk-1"}},
       {"config", "set", "llm", "--provider", "p", "--plan", "free", "--model", "m", "--key", "sk-1", "--json"},
       90s},
      {"spawn_quon_config_set_llm",
       {{"provider", "p"}, {"plan", ""}, {"model", "m"}, {"key", ""}, {"entryUrl", nullptr}},
       {"config", "set", "llm", "--provider", "p", "--plan", "", "--model", "m", "--key", "", "--json"},
       90s},
      {"spawn_quon_config_set_llm",
       {{"provider", "p"}, {"plan", "x"}, {"model", "m"}, {"key", "k"}, {"entryUrl", ""}},
       {"config", "set", "llm", "--provider", "p", "--plan", "x", "--model", "m", "--key", "k", "--quon-entry-url", "",
        "--json"},
       90s},
      {"spawn_quon_config_llm_options", Json::object(), {"config", "llm-options", "--json"}, 30s},
      {"spawn_quon_config_llm_options", {{"plan", "pro"}}, {"config", "llm-options", "--plan", "pro", "--json"}, 30s},
      {"spawn_quon_config_llm_options",
       {{"plan", "pro"}, {"provider", ""}},
       {"config", "llm-options", "--provider", "", "--plan", "pro", "--json"},
       30s},
      {"spawn_quon_config_customer_types", Json::object(), {"config", "customer-types", "--json"}, 30s},
      {"spawn_quon_config_regions", Json::object(), {"config", "regions", "--json"}, 30s},
      {"spawn_quon_config_get_business", Json::object(), {"config", "get", "business", "--json"}, 30s},
      {"spawn_quon_config_get_business_legacy", Json::object(), {"config", "get", "business-legacy", "--json"}, 30s},
      {"spawn_quon_config_set_business",
       {{"payload", kPayload}},
       {"config", "set", "business", "--data", kPayloadText},
       30s},
  };
  return cases;
}

// Checks one direction only, from the registered commands to the table. The cancel command has no
// row, so it passes only while cli_config_commands() does not list it.
TEST(CliCommandLists, EveryCommandHasACase) {
  std::set<std::string> covered;
  // A set, because several commands have more than one row and only the presence of the name
  // matters here.
  for (const auto& c : list_cases()) covered.insert(c.command);
  for (const auto& command : cli_config_commands()) {
    EXPECT_TRUE(covered.contains(std::string(command.row.name))) << command.row.name;
  }
}

// Plans without a home or a process, so a failure here points at the planning and not at the
// router or the program.
TEST(CliCommandLists, PlannedListAndTimeOut) {
  for (const auto& c : list_cases()) {
    auto planned = plan_cli_call(c.command, c.args);
    // Must be an ASSERT, since the next lines read the planned value. The streamed error() is
    // evaluated only on failure, when there is an error to read.
    ASSERT_TRUE(planned.has_value()) << c.command << ": " << planned.error();
    EXPECT_EQ(planned->args, c.expected) << c.command << " " << c.args.dump();
    EXPECT_EQ(planned->timeout, c.timeout) << c.command;
  }
}

// Repeats the table with a real child process per row. One home serves all the rows, so its log
// grows from row to row and the newest entry belongs to the current row.
TEST(CliCommandLists, TheProgramReceivesTheListThroughTheRouter) {
  FakeCliHome home;
  // The rule names neither args nor a prefix, so it answers every command in the table alike.
  home.write_scenario({{"rules", {{{"stdout", "{\"ok\":true}"}, {"stderr", "note"}, {"exitCode", 0}}}}});
  std::size_t runs = 0;
  for (const auto& c : list_cases()) {
    auto answer = invoke(home.app(), c.command, c.args);
    ASSERT_TRUE(answer.ok) << c.command << ": " << answer.json;
    // The program's output comes back as text: stdout is the string {"ok":true}, not a parsed
    // object.
    EXPECT_EQ(answer_value(answer),
              (Json{{"exitCode", 0}, {"stdout", "{\"ok\":true}"}, {"stderr", "note"}, {"timedOut", false}}));
    auto logged = home.runs();
    // The log is cumulative, so after the third row it must hold exactly three runs. A command
    // that started nothing, or started the program twice, breaks the count at its own row.
    ASSERT_EQ(logged.size(), ++runs) << c.command;
    // The program's log never holds the key; the settings tests of the fakes read where it is kept.
    Argv expected = c.expected;
    // Works on the copy, so the shared table keeps the real value for other tests. Taking the
    // element after --key is valid because each row with that option has a value behind it:
    // {"--key", "sk-1", "--json"} becomes {"--key", "[REDACTED]", "--json"}, and an empty key is
    // replaced in the same way.
    if (auto key = std::find(expected.begin(), expected.end(), "--key"); key != expected.end())
      *std::next(key) = "[REDACTED]";
    EXPECT_EQ(logged.back()["args"].get<Argv>(), expected) << c.command << " " << c.args.dump();
  }
}

// A program that ran and exited with 1 gives ok == true, with the failure in exitCode and stderr.
// A call is not ok when it fails before the program runs, as with bad arguments or a program that
// cannot be found.
TEST(CliCommandLists, AFailedRunIsStillAnAnswer) {
  FakeCliHome home;
  // The rule sets no stdout, and the answer must then carry an empty string and not leave the
  // member out.
  home.write_scenario({{"rules", {{{"exitCode", 1}, {"stderr", "配置无效\n"}}}}});
  auto answer = invoke(home.app(), "spawn_quon_config_regions", Json::object());
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer_value(answer),
            (Json{{"exitCode", 1}, {"stdout", ""}, {"stderr", "配置无效\n"}, {"timedOut", false}}));
}

// A call that must be refused, and the argument the error must name. The first test that uses it
// may leave that argument out or give it a wrong type; the second reads it back as a string, so
// there it must be present and be one.
struct ArgumentErrorCase {
  std::string command;
  Json args;
  std::string key;
};

// Sends each bad call to the planner directly and then through the router. Both must refuse with
// the same text, and the program must not start for either.
TEST(CliCommandLists, ArgumentErrorsRunNothing) {
  // Copies the payload before erasing, so kPayload stays whole. The expected error names payload,
  // the command's argument, and not the member missing inside it.
  const Json payload_missing_member = [] {
    Json p = kPayload;
    p.erase("target_regions");
    return p;
  }();
  // Each row holds one fault, so the error can name only one argument. expectedRevision is a whole
  // number from 0 to 4294967295: the table above accepts the top value, and here 4294967296, -1,
  // 1.5 and "3" are refused. Null is refused for the required text and fields, though optional
  // arguments accept it. Booleans take neither 1 nor "true", and the action is case-sensitive, so
  // "Enable" fails.
  const ArgumentErrorCase cases[] = {
      {"spawn_quon_mail_profile_adaptation_set", {{"field", "f"}, {"expectedRevision", 1}}, "text"},
      {"spawn_quon_mail_profile_adaptation_set", {{"field", "f"}, {"text", nullptr}, {"expectedRevision", 1}}, "text"},
      {"spawn_quon_mail_profile_adaptation_set", {{"text", "t"}, {"expectedRevision", 1}}, "field"},
      {"spawn_quon_mail_profile_adaptation_confirm", {{"field", "f"}, {"expectedRevision", -1}}, "expectedRevision"},
      {"spawn_quon_mail_profile_adaptation_confirm",
       {{"field", "f"}, {"expectedRevision", 4294967296}},
       "expectedRevision"},
      {"spawn_quon_mail_profile_adaptation_discard", {{"field", "f"}, {"expectedRevision", 1.5}}, "expectedRevision"},
      {"spawn_quon_mail_profile_adaptation_restore",
       {{"field", "f"}, {"snapshotJson", "{}"}, {"expectedRevision", "3"}},
       "expectedRevision"},
      {"spawn_quon_mail_profile_adaptation_restore",
       {{"field", "f"}, {"snapshotJson", Json::object()}, {"expectedRevision", 3}},
       "snapshotJson"},
      {"spawn_quon_mail_profile_adaptation_generate", {{"all", true}, {"fields", Json::array()}}, "operationId"},
      {"spawn_quon_mail_profile_adaptation_generate", {{"operationId", "o"}, {"fields", Json::array()}}, "all"},
      {"spawn_quon_mail_profile_adaptation_generate",
       {{"operationId", "o"}, {"all", false}, {"fields", {"a", 1}}},
       "fields"},
      {"spawn_quon_mail_profile_adaptation_generate",
       {{"operationId", "o"}, {"all", false}, {"fields", nullptr}},
       "fields"},
      {"spawn_quon_cron_set", {{"schedule", "s"}}, "job"},
      {"spawn_quon_cron_set", {{"job", "j"}, {"enabled", "true"}}, "enabled"},
      {"spawn_quon_cron_set", {{"job", "j"}, {"enabled", 1}}, "enabled"},
      {"spawn_quon_cron_set", {{"job", "j"}, {"deliver", 2}}, "deliver"},
      {"spawn_quon_mail_settings_set", Json::object(), "senderAddress"},
      {"spawn_quon_mail_template_set", {{"name", "t"}, {"subject", "s"}, {"body", "b"}}, "overrideExisting"},
      {"spawn_quon_mail_template_preview", {{"name", "t"}, {"product", 5}}, "product"},
      {"spawn_quon_skills_set", {{"action", "Enable"}, {"id", "x"}}, "action"},
      {"spawn_quon_skills_set", {{"action", "enable"}}, "id"},
      {"spawn_quon_profile_use", {{"name", "p"}}, "force"},
      {"spawn_quon_config_set_llm", {{"provider", "p"}, {"plan", "x"}, {"model", "m"}}, "key"},
      {"spawn_quon_config_llm_options", {{"provider", 3}}, "provider"},
      {"spawn_quon_config_set_business", {{"payload", payload_missing_member}}, "payload"},
  };
  FakeCliHome home;
  for (const auto& c : cases) {
    // Only the start is compared, because the rest depends on the kind of fault. With enabled set
    // to 1 the text must begin: invalid args `enabled` for command `spawn_quon_cron_set`: and the
    // reason follows.
    const std::string prefix = "invalid args `" + c.key + "` for command `" + c.command + "`: ";
    auto planned = plan_cli_call(c.command, c.args);
    ASSERT_FALSE(planned.has_value()) << c.command << " " << c.args.dump();
    EXPECT_TRUE(planned.error().starts_with(prefix)) << planned.error();

    auto answer = invoke(home.app(), c.command, c.args);
    ASSERT_FALSE(answer.ok) << c.command << " " << c.args.dump();
    // The full text this time: the router must hand on the planner's message unchanged.
    EXPECT_EQ(answer_value(answer), planned.error());
  }
  // All the cases share one home, so a single look at the log after the loop proves that none of
  // them started the program.
  EXPECT_TRUE(home.runs().empty());
}

// A positional value that begins with "-" would reach the program as an option.
TEST(CliCommandLists, FlagLikePositionalValuesRunNothing) {
  // Covers each command in the table that takes a free positional value. With name "--force" and
  // force false, the value itself would switch the option on. A lone "-" is refused too, while a
  // "-" at the end is accepted: the table deletes a template called "n-".
  const ArgumentErrorCase cases[] = {
      {"spawn_quon_profile_use", {{"name", "--force"}, {"force", false}}, "name"},
      {"spawn_quon_profile_use", {{"name", "-h"}, {"force", true}}, "name"},
      {"spawn_quon_mail_template_show", {{"name", "--help"}}, "name"},
      {"spawn_quon_mail_template_set",
       {{"name", "--override"}, {"subject", "s"}, {"body", "b"}, {"overrideExisting", false}},
       "name"},
      {"spawn_quon_mail_template_delete", {{"name", "--all"}}, "name"},
      {"spawn_quon_mail_template_reset", {{"name", "-"}}, "name"},
      {"spawn_quon_mail_template_preview", {{"name", "--product"}, {"product", "p"}}, "name"},
      {"spawn_quon_skills_set", {{"action", "enable"}, {"id", "--all"}}, "id"},
      {"spawn_quon_cron_set", {{"job", "--disabled"}}, "job"},
  };
  FakeCliHome home;
  for (const auto& c : cases) {
    // The message quotes the refused value, so it is read back from the row instead of being
    // written twice.
    const std::string value = c.args[c.key].get<std::string>();
    // Compared in full, as the reason is the same for each row. For the name "-" it ends: invalid
    // value: string "-", expected a value that does not begin with "-".
    const std::string expected = "invalid args `" + c.key + "` for command `" + c.command +
                                 "`: invalid value: string \"" + value +
                                 "\", expected a value that does not begin with \"-\"";
    auto planned = plan_cli_call(c.command, c.args);
    ASSERT_FALSE(planned.has_value()) << c.command << " " << c.args.dump();
    EXPECT_EQ(planned.error(), expected);

    auto answer = invoke(home.app(), c.command, c.args);
    ASSERT_FALSE(answer.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer_value(answer), expected);
  }
  EXPECT_TRUE(home.runs().empty());

  // Inside a value, or as the value of an option, a "-" is only text.
  auto planned = plan_cli_call("spawn_quon_profile_use", {{"name", "sales-east"}, {"force", false}});
  ASSERT_TRUE(planned.has_value()) << planned.error();
  EXPECT_EQ(planned->args, (Argv{"profile", "use", "sales-east"}));
  planned = plan_cli_call("spawn_quon_mail_profile_adaptation_set",
                          {{"field", "f"}, {"text", "- first point"}, {"expectedRevision", 1}});
  ASSERT_TRUE(planned.has_value()) << planned.error();
  EXPECT_EQ(planned->args, (Argv{"mail", "profile-adaptation", "set", "--field", "f", "--expected-revision", "1",
                                 "--text", "- first point", "--json"}));
}

TEST(TemplateData, EscapesAsTheProgramExpects) {
  struct Case {
    std::string subject, body, expected;
  };
  const Case cases[] = {
      {"", "", R"({"body":"","subject":""})"},
      {"a\"b", "x\ny", R"({"body":"x\ny","subject":"a\"b"})"},
      {"\b\f\r\t", "\x1f\x01", R"({"body":"\u001f\u0001","subject":"\b\f\r\t"})"},
      {"/ \\", "\x7f é 中", "{\"body\":\"\x7f é 中\",\"subject\":\"/ \\\\\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(template_data_text(c.subject, c.body), c.expected);
}

// Runs generate calls on other threads while the test thread cancels them by id. The futures are
// locals of the test bodies, and a future from std::async waits in its destructor, so no call can
// outlive home_, even when an ASSERT leaves the test early.
class Generate : public ::testing::Test {
 protected:
  // Answers the JSON text true when a running call holds the id and false when none does. The
  // tests use it both to stop a run and to ask whether the entry is still there.
  framework::Answer cancel(const std::string& id) {
    return invoke(home_.app(), "spawn_quon_mail_profile_adaptation_cancel", {{"operationId", id}});
  }
  // std::launch::async is required: a deferred call would not start before get(), and
  // wait_for_runs would wait for a run that never comes. The id and field are captured by value
  // because the callers pass temporaries that are gone before the thread may read them.
  std::future<framework::Answer> generate(const std::string& id, const std::string& field) {
    return std::async(std::launch::async, [this, id, field] {
      return invoke(home_.app(), "spawn_quon_mail_profile_adaptation_generate",
                    {{"operationId", id}, {"all", false}, {"fields", {field}}});
    });
  }
  FakeCliHome home_;
};

TEST_F(Generate, ACancelDuringTheRunStopsItAndTheEntryGoesWithTheCall) {
  // The delay is far longer than the test needs, so the run can only end early through the cancel.
  home_.write_scenario({{"rules", {{{"stdout", "partial"}, {"delayMs", 20000}}}}});
  auto answer = generate("op", "a");
  // The cancel must come after the program has started; otherwise this would not test stopping a
  // run.
  ASSERT_TRUE(testing::wait_for_runs(home_, 1));
  EXPECT_EQ(cancel("op").json, "true");
  // Still true: a cancel signals the run but leaves the entry in place, and the generate call
  // removes it when it ends.
  EXPECT_EQ(cancel("op").json, "true");
  auto result = answer.get();
  ASSERT_TRUE(result.ok) << result.json;
  // A cancelled run is an answer, not an error. The null exitCode says the program did not exit by
  // itself, timedOut false tells it apart from a time-out, and the output written before the stop
  // is kept.
  EXPECT_EQ(answer_value(result),
            (Json{{"exitCode", nullptr}, {"stdout", "partial"}, {"stderr", ""}, {"timedOut", false}}));
  // get() has returned, so the call is over and its entry must be gone.
  EXPECT_EQ(cancel("op").json, "false");
}

TEST_F(Generate, AnUnresolvedProgramStillRemovesTheEntry) {
  // The program is found through this file. Without it the call fails before any process exists,
  // which is the path where a leftover entry would be easy to miss.
  std::filesystem::remove(home_.home() / "serve.json");
  auto result = generate("lost", "a").get();
  ASSERT_FALSE(result.ok);
  EXPECT_EQ(answer_value(result), "未找到 quon 命令行工具（serve_state 无 quon_bin 指针）");
  EXPECT_EQ(cancel("lost").json, "false");
}

// The plain path: no cancel, a normal exit, and the id is free again once the answer is there.
TEST_F(Generate, ACompletedRunAnswersItsOutcomeAndForgetsTheId) {
  home_.write_scenario({{"rules", {{{"stdout", "{\"fields\":[]}"}, {"exitCode", 0}}}}});
  auto result = generate("done", "a").get();
  ASSERT_TRUE(result.ok) << result.json;
  EXPECT_EQ(answer_value(result)["exitCode"], 0);
  EXPECT_EQ(cancel("done").json, "false");
}

TEST_F(Generate, TheLaterOfTwoCallsWithOneIdTakesTheEntry) {
  // The first call matches both rules and gets the one with the prefix, so the narrower rule has
  // to stand first; the second call falls through to the other. Four seconds keep the first run
  // alive during the steps below yet let it finish by itself, while the second would take twenty.
  home_.write_scenario({{"rules",
                         {{{"prefix", {"mail", "profile-adaptation", "generate", "--field", "first"}},
                           {"stdout", "first"},
                           {"delayMs", 4000}},
                          {{"stdout", "second"}, {"delayMs", 20000}}}}});
  auto first = generate("same", "first");
  // Fixes the order of the two calls. Without this wait the threads could register in either
  // order, and the cancel might hit the first one.
  ASSERT_TRUE(testing::wait_for_runs(home_, 1));
  auto second = generate("same", "second");
  ASSERT_TRUE(testing::wait_for_runs(home_, 2));

  // One id maps to one entry, and the second call has replaced the first call's, so only the
  // second run is stopped.
  EXPECT_EQ(cancel("same").json, "true");
  auto second_result = second.get();
  EXPECT_EQ(answer_value(second_result),
            (Json{{"exitCode", nullptr}, {"stdout", "second"}, {"stderr", ""}, {"timedOut", false}}));
  // The second call removed the entry although the first is still running.
  EXPECT_EQ(cancel("same").json, "false");
  // The first run was out of reach of the cancel and ends normally with exit code 0. Its own end
  // must also cope with an entry that is already gone.
  auto first_result = first.get();
  EXPECT_EQ(answer_value(first_result),
            (Json{{"exitCode", 0}, {"stdout", "first"}, {"stderr", ""}, {"timedOut", false}}));
}

}  // namespace
}  // namespace quon::cli_config
