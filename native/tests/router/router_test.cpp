// The command router in process: which names it takes, and how a command reads its
// arguments before anything runs.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "app/app_handle_factory.hpp"
#include "app/command_router.hpp"
#include "framework/command.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using quon::framework::Answer;
using quon::framework::InvokeBody;
using quon::json::Json;
using quon::testing::TempDir;

// Sends commands through the real router on a handle whose home, config and QUON_HOME paths lie in
// a temporary directory. GoogleTest builds a new fixture for each test, so nothing saved by one
// test is seen by the next. The handle gets a null event sink, so these tests can judge a command
// by its answer and its files but not by events.
class Router : public testing::Test {
 protected:
  // Must stay above app, whose initialiser builds its paths from it.
  TempDir tmp;
  quon::framework::AppHandle app =
      quon::app::make_app_handle(quon::framework::Environment::fixed({{"HOME", (tmp / "home").string()},
                                                                      {"XDG_CONFIG_HOME", (tmp / "config").string()},
                                                                      {"QUON_HOME", (tmp / "quon").string()}}),
                                 std::make_shared<quon::framework::Runtime>(), nullptr);

  // The answer, or none when the router did not take the name (the invocation is then untouched).
  std::optional<Answer> invoke(const std::string& name, InvokeBody body) {
    // The promise is shared because the callback may outlive this call: after a timeout a late
    // answer still finds a live promise to fill. Sharing also makes the lambda copyable, which a
    // captured std::promise would not be.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    quon::framework::Invocation inv{name, std::move(body), app, "main", quon::framework::Responder([promise](Answer a) {
                                      promise->set_value(std::move(a));
                                    })};
    // A refused name must leave the invocation as it was, with the command text intact and the
    // responder unanswered, so that the caller can still deal with it. When inv is then destroyed,
    // its unanswered responder sends a closing error into the promise, which nobody reads.
    if (!quon::app::command_router(inv)) {
      EXPECT_EQ(inv.command, name);
      EXPECT_FALSE(inv.responder.answered());
      return std::nullopt;
    }
    // Most commands run as tasks and answer from elsewhere, so the wait is needed; the limit turns
    // a lost answer into a named failure instead of a hang.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      return std::nullopt;
    }
    return future.get();
  }

  std::optional<Answer> invoke(const std::string& name, const char* json) { return invoke(name, Json::parse(json)); }
};

// The router looks names up within these lengths, so a new command outside 11 to 43 bytes needs
// the bounds changed along with it. The shortest allowed length is that of load_config, 11 bytes.
// The set insert fails on a repeated name, which would leave two rows competing for one command.
TEST(CommandTable, NamesAreUniqueAndWithinTheLengthsTheRouterLooksUp) {
  std::set<std::string_view> seen;
  for (const auto& row : quon::app::command_rows()) {
    EXPECT_GE(row.name.size(), 11u) << row.name;
    EXPECT_LE(row.name.size(), 43u) << row.name;
    EXPECT_TRUE(seen.insert(row.name).second) << "twice: " << row.name;
  }
}

// Pins the order of the argument keys as well as their names, because the first bad key in this
// order decides the error text. The key app is listed but is not taken from the payload:
// load_config answers an empty object without complaint.
TEST(CommandTable, StateCommandsReadTheirKeysInOrder) {
  std::map<std::string_view, std::vector<std::string_view>> keys;
  for (const auto& row : quon::app::command_rows()) {
    keys[row.name] = {row.argument_keys().begin(), row.argument_keys().end()};
    // Only these three are answered on the calling thread; every other command runs as a task.
    const bool answered_at_once = row.name == "spawn_quon_mail_profile_adaptation_cancel" ||
                                  row.name == "revision_stream_restart" || row.name == "load_config";
    EXPECT_EQ(row.synchronous, answered_at_once) << row.name;
  }
  using V = std::vector<std::string_view>;
  // Indexing the map with a name that has no row yields an empty list, so a removed command fails
  // the comparison here.
  EXPECT_EQ(keys["load_config"], (V{"app"}));
  EXPECT_EQ(keys["save_config"], (V{"app", "config"}));
  EXPECT_EQ(keys["save_onboard_pairing"], (V{"app", "gatewayUrl", "sessionToken", "profile"}));
  EXPECT_EQ(keys["load_onboard_pairing"], (V{"app"}));
  EXPECT_EQ(keys["clear_onboard_pairing"], (V{"app"}));
  EXPECT_EQ(keys["load_serve_state"], (V{"app"}));
}

// The first field labels the test and has to be a valid GoogleTest name, letters and digits here;
// the second is the exact text sent to the router.
struct NameCase {
  std::string name;
  std::string command;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class RefusedNames : public Router, public testing::WithParamInterface<NameCase> {};

// The untouched state of the invocation is checked inside invoke; here an empty result means that
// the router returned false. The second check pins the wording of the not-found text, with the
// name repeated exactly as it was sent.
TEST_P(RefusedNames, AreLeftToTheFramework) {
  EXPECT_FALSE(invoke(GetParam().command, "{}").has_value());
  EXPECT_EQ(quon::framework::command_not_found_text(GetParam().command),
            "Command " + GetParam().command + " not found");
}

// Several names have a permitted length and so must fail on content: "load_config " is 12 bytes
// and differs by its last blank alone. "load_confi" has 10 bytes, one below the lower bound. The
// embedded NUL case passes its length, 11 + 1 + 1 = 13, because building the string from the
// literal alone would stop at the NUL and give the valid name load_config.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedNames,
    testing::Values(NameCase{"OtherLetterCase", "Load_Config"}, NameCase{"AllCapitals", "LOAD_SERVE_STATE"},
                    NameCase{"TrailingBlank", "load_config "}, NameCase{"LeadingBlank", " load_config"},
                    NameCase{"OneExtraLetter", "load_configs"}, NameCase{"Prefix", "load_serve_stat"},
                    NameCase{"Empty", ""}, NameCase{"TenBytes", "load_confi"},
                    NameCase{"FortyFourBytes", "load_config_________________________________"},
                    NameCase{"CamelCase", "loadConfig"}, NameCase{"NotYetBuilt", "spawn_quon_no_such_command"},
                    NameCase{"EmbeddedNul", std::string("load_config\0x", 13)}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// An empty object is enough because app is the one key these four list. They run in turn on the
// same fresh home, so loading and clearing a pairing must succeed even when none was ever saved.
TEST_F(Router, TakesEachStateCommandAndAnswersOnce) {
  for (const char* name : {"load_config", "load_onboard_pairing", "clear_onboard_pairing", "load_serve_state"}) {
    auto answer = invoke(name, "{}");
    ASSERT_TRUE(answer.has_value()) << name;
    EXPECT_TRUE(answer->ok) << name << ": " << answer->json;
  }
}

struct ArgumentCase {
  std::string name;
  std::string command;
  std::string payload;
  std::string error;  // the error text; "" for success
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class ArgumentRules : public Router, public testing::WithParamInterface<ArgumentCase> {};

// An empty error field marks a case that should succeed. For the others, both the exact text and
// the absence of files are checked, which shows that the arguments were refused before the command
// body could write.
TEST_P(ArgumentRules, FirstBadKeyEndsTheCommandBeforeItRuns) {
  auto answer = invoke(GetParam().command, Json::parse(GetParam().payload));
  ASSERT_TRUE(answer.has_value());
  if (GetParam().error.empty()) {
    EXPECT_TRUE(answer->ok) << answer->json;
  } else {
    EXPECT_FALSE(answer->ok);
    // Errors travel as JSON too, so the expected text is dumped to gain its quotes and escapes
    // before the comparison.
    EXPECT_EQ(answer->json, Json(GetParam().error).dump());
    // Nothing was written.
    EXPECT_FALSE(fs::exists(tmp / "quon" / "pairing.json"));
    EXPECT_FALSE(fs::exists(tmp / "config" / "com.quonapp.desktop"));
  }
}

// The smallest config these tests save: dataServiceUrl, theme and lastConnectedAt may be left out,
// whereas leaving out deviceName is an error.
const std::string kConfig = R"({"gatewayUrl":"","deviceName":"","displayName":"","hasAuthToken":false})";

// Absent and null are different faults with different texts. In FirstBadKeyInTableOrder all three
// arguments are bad, yet gatewayUrl is reported because it comes first in the row, whatever the
// order in the payload. An array payload has no keys, so it fails like an object lacking the first
// one. dataServiceUrl may be absent but not null, and an empty profile text is accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentRules,
    testing::Values(
        ArgumentCase{
            "MissingConfig", "save_config", "{}",
            "invalid args `config` for command `save_config`: command save_config missing required key config"},
        ArgumentCase{"ConfigLackingDeviceName", "save_config",
                     R"({"config":{"gatewayUrl":"","displayName":"","hasAuthToken":true}})",
                     "invalid args `config` for command `save_config`: missing field `deviceName`"},
        ArgumentCase{
            "ConfigNumber", "save_config", R"({"config":5})",
            "invalid args `config` for command `save_config`: invalid type: integer `5`, expected struct QuonConfig"},
        ArgumentCase{"ConfigNull", "save_config", R"({"config":null})",
                     "invalid args `config` for command `save_config`: invalid type: null, expected struct QuonConfig"},
        ArgumentCase{
            "ConfigDataServiceUrlNull", "save_config",
            R"({"config":{"gatewayUrl":"","deviceName":"","displayName":"","hasAuthToken":true,"dataServiceUrl":null}})",
            "invalid args `config` for command `save_config`: invalid type: null, expected a string"},
        ArgumentCase{"MissingProfile", "save_onboard_pairing", R"({"gatewayUrl":"u","sessionToken":"t"})",
                     "invalid args `profile` for command `save_onboard_pairing`: command save_onboard_pairing missing "
                     "required key profile"},
        ArgumentCase{"FirstBadKeyInTableOrder", "save_onboard_pairing", R"({"sessionToken":5,"profile":null})",
                     "invalid args `gatewayUrl` for command `save_onboard_pairing`: command save_onboard_pairing "
                     "missing required key gatewayUrl"},
        ArgumentCase{"NullForRequiredText", "save_onboard_pairing",
                     R"({"gatewayUrl":"u","sessionToken":null,"profile":"p"})",
                     "invalid args `sessionToken` for command `save_onboard_pairing`: invalid type: null, expected a "
                     "string"},
        ArgumentCase{"NumberForText", "save_onboard_pairing", R"({"gatewayUrl":"u","sessionToken":5,"profile":"p"})",
                     "invalid args `sessionToken` for command `save_onboard_pairing`: invalid type: integer `5`, "
                     "expected a string"},
        ArgumentCase{"KeyNamesAreCaseSensitive", "save_onboard_pairing",
                     R"({"GatewayUrl":"u","sessionToken":"t","profile":"p"})",
                     "invalid args `gatewayUrl` for command `save_onboard_pairing`: command save_onboard_pairing "
                     "missing required key gatewayUrl"},
        ArgumentCase{"PayloadThatIsNotAnObject", "save_onboard_pairing", R"(["u","t","p"])",
                     "invalid args `gatewayUrl` for command `save_onboard_pairing`: command save_onboard_pairing "
                     "missing required key gatewayUrl"},
        ArgumentCase{"ExtraKeysIgnored", "load_config", R"({"config":5,"app":"x"})", ""},
        ArgumentCase{"ExtraKeysIgnoredBesideArguments", "save_onboard_pairing",
                     R"({"gatewayUrl":"u","sessionToken":"t","profile":"","extra":[1]})", ""}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; });

// Saves and then loads through the router on the same handle. The four keys sent come back as they
// were, and the three left out are filled in: null for lastConnectedAt and theme, a default URL
// for dataServiceUrl. The comparison is on the whole text, so key order counts as well.
TEST_F(Router, SavedArgumentsReachTheCommandUnchanged) {
  auto saved = invoke("save_config", Json::parse(R"({"config":)" + kConfig + "}"));
  ASSERT_TRUE(saved && saved->ok) << (saved ? saved->json : "");
  EXPECT_EQ(saved->json, "null");
  auto loaded = invoke("load_config", "{}");
  ASSERT_TRUE(loaded && loaded->ok);
  EXPECT_EQ(
      loaded->json,
      R"({"gatewayUrl":"","deviceName":"","displayName":"","hasAuthToken":false,"lastConnectedAt":null,"theme":null,"dataServiceUrl":"http://127.0.0.1:9719"})");
}

// A bytes payload has no keys to look up, so the first key read from it fails with a text of its
// own instead of the missing-key one. load_serve_state lists just app, so it never looks at the
// payload and answers null on a fresh home.
TEST_F(Router, BytesPayloadIsRefusedForEveryKeyReadFromIt) {
  auto answer = invoke("save_config", InvokeBody{std::vector<std::uint8_t>{1, 2, 3}});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->json,
            Json("invalid args `config` for command `save_config`: command save_config expected a value for key "
                 "config but the IPC call used a bytes payload")
                .dump());
  // A command that reads nothing from the payload runs.
  auto loaded = invoke("load_serve_state", InvokeBody{std::vector<std::uint8_t>{}});
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->ok);
  EXPECT_EQ(loaded->json, "null");
}

// The argument rule for the types only later commands use: optional values, integers, lists.
struct ReadArgCase {
  std::string name;
  // Hides the argument type, so cases for texts, integers, lists and raw JSON can share one table.
  std::function<std::string(const InvokeBody&)> read;
  std::string payload;  // "bytes" for a bytes payload
  std::string outcome;
};

void PrintTo(const ReadArgCase& c, std::ostream* os) { *os << c.name; }

// Builds a reader that turns any result of read_arg into one comparable text: the error, "none"
// for an empty optional, or the value as JSON. A text value keeps its JSON quotes, so an empty
// string shows as two quote marks and cannot be mistaken for "none".
template <class T>
std::function<std::string(const InvokeBody&)> reads() {
  return [](const InvokeBody& body) -> std::string {
    auto v = quon::framework::read_arg<T>("cmd_example", body, "k");
    if (!v) return v.error();
    // An optional has two layers: *v is the optional that was read and **v the value inside it.
    // The branch is chosen at compile time because **v would not compile for a type such as bool.
    if constexpr (quon::framework::is_optional_v<T>) {
      if (!*v) return "none";
      return quon::json::to_text(**v);
    } else {
      return quon::json::to_text(*v);
    }
  };
}

class ReadArg : public testing::TestWithParam<ReadArgCase> {};

TEST_P(ReadArg, Outcome) {
  // The word bytes is not valid JSON, so as a marker it cannot clash with a real payload.
  InvokeBody body = GetParam().payload == "bytes" ? InvokeBody{std::vector<std::uint8_t>{7}}
                                                  : InvokeBody{Json::parse(GetParam().payload)};
  EXPECT_EQ(GetParam().read(body), GetParam().outcome);
}

using OptText = std::optional<std::string>;
using OptU32 = std::optional<std::uint32_t>;

// For an optional, absent and null both read as none, but a wrong type or a bytes payload is still
// an error. 4294967295 is the largest u32 and passes; one more, or -1, is an invalid value,
// whereas 2.0 is an invalid type even though it is whole. Raw JSON takes a null inside the value
// but not a missing key, and its object keys come out sorted.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadArg,
    testing::Values(
        ReadArgCase{"OptionalAbsent", reads<OptText>(), "{}", "none"},
        ReadArgCase{"OptionalNull", reads<OptText>(), R"({"k":null})", "none"},
        ReadArgCase{"OptionalEmptyText", reads<OptText>(), R"({"k":""})", "\"\""},
        ReadArgCase{"OptionalWrongType", reads<OptText>(), R"({"k":true})",
                    "invalid args `k` for command `cmd_example`: invalid type: boolean `true`, expected a string"},
        ReadArgCase{"OptionalFromBytes", reads<OptText>(), "bytes",
                    "invalid args `k` for command `cmd_example`: command cmd_example expected a value for key k but "
                    "the IPC call used a bytes payload"},
        ReadArgCase{"RequiredIntegerNull", reads<std::uint32_t>(), R"({"k":null})",
                    "invalid args `k` for command `cmd_example`: invalid type: null, expected u32"},
        ReadArgCase{"IntegerAtUpperBound", reads<std::uint32_t>(), R"({"k":4294967295})", "4294967295"},
        ReadArgCase{"IntegerAboveRange", reads<std::uint32_t>(), R"({"k":4294967296})",
                    "invalid args `k` for command `cmd_example`: invalid value: integer `4294967296`, expected u32"},
        ReadArgCase{"IntegerNegative", reads<std::uint32_t>(), R"({"k":-1})",
                    "invalid args `k` for command `cmd_example`: invalid value: integer `-1`, expected u32"},
        ReadArgCase{"IntegerFraction", reads<std::uint32_t>(), R"({"k":2.0})",
                    "invalid args `k` for command `cmd_example`: invalid type: floating point `2.0`, expected u32"},
        ReadArgCase{"OptionalIntegerNull", reads<OptU32>(), R"({"k":null})", "none"},
        ReadArgCase{"RequiredBooleanAbsent", reads<bool>(), R"({})",
                    "invalid args `k` for command `cmd_example`: command cmd_example missing required key k"},
        ReadArgCase{"ListOfTexts", reads<std::vector<std::string>>(), R"({"k":["a",""]})", R"(["a",""])"},
        ReadArgCase{"ListWithNumber", reads<std::vector<std::string>>(), R"({"k":["a",1]})",
                    "invalid args `k` for command `cmd_example`: invalid type: integer `1`, expected a string"},
        ReadArgCase{"AnyJsonValue", reads<Json>(), R"({"k":{"b":1,"a":null}})", R"({"a":null,"b":1})"},
        ReadArgCase{"AnyJsonValueAbsent", reads<Json>(), R"({})",
                    "invalid args `k` for command `cmd_example`: command cmd_example missing required key k"}),
    [](const testing::TestParamInfo<ReadArgCase>& info) { return info.param.name; });

}  // namespace

namespace {

// Exactly one answer reaches the page, whichever copy of the responder answers first.
TEST(Responder, SendsOnlyTheFirstAnswerAndAnswersForADroppedInvocation) {
  std::vector<Answer> sent;
  {
    // Copies share one answered state: the answer goes out through the copy, the later rejection
    // through the original is dropped, and the original reports itself answered. The count is
    // taken after both are destroyed, so it also shows that an answered responder sends nothing
    // more on destruction.
    quon::framework::Responder first([&](Answer a) { sent.push_back(std::move(a)); });
    auto copy = first;
    copy.resolve_json("1");
    first.reject_text("late");
    EXPECT_TRUE(first.answered());
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].ok);
  EXPECT_EQ(sent[0].json, "1");

  sent.clear();
  {
    // Left unanswered on purpose. Its destruction sends an error, so a command that forgets to
    // answer does not leave the page waiting.
    quon::framework::Responder dropped([&](Answer a) { sent.push_back(std::move(a)); });
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].ok);
  EXPECT_EQ(sent[0].json, "\"command ended without an answer\"");
}

// No answer larger than the bound reaches the page, success or error: it goes out as an error.
TEST(Responder, AnswersOverTheBoundGoOutAsAnError) {
  using quon::framework::kMaxAnswerBytes;
  const std::string refused = "\"应答超过 40 MiB 上限，未交给页面\"";
  struct Case {
    std::string name;
    bool ok;
    std::size_t size;
    bool passes;
  };
  // The bound is inclusive: exactly kMaxAnswerBytes passes and one byte more is replaced.
  const Case cases[] = {
      {"success at the bound", true, kMaxAnswerBytes, true},
      {"success over it", true, kMaxAnswerBytes + 1, false},
      {"error over it", false, kMaxAnswerBytes + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Answer> sent;
    quon::framework::Responder responder([&](Answer a) { sent.push_back(std::move(a)); });
    // The size counts the whole JSON text, so two bytes are set aside for the quotes: a size of 5
    // would give three letters.
    std::string text = "\"" + std::string(c.size - 2, 'x') + "\"";
    if (c.ok) {
      responder.resolve_json(std::move(text));
    } else {
      responder.reject_json(std::move(text));
    }
    ASSERT_EQ(sent.size(), 1u);
    // An oversized success must turn into an error. An oversized error stays one, so for that case
    // the replaced text checked below is what shows the bound at work.
    EXPECT_EQ(sent[0].ok, c.ok && c.passes);
    if (c.passes) {
      EXPECT_EQ(sent[0].json.size(), c.size);
    } else {
      EXPECT_EQ(sent[0].json, refused);
    }
  }
}

}  // namespace
