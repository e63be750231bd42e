// Every shared record: the reader texts a caller sees (with their positions when read from a
// file) and the exact bytes each writer produces.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "records/business_info.hpp"
#include "records/cli_records.hpp"
#include "records/enums.hpp"
#include "records/install_manifest.hpp"
#include "records/install_role_record.hpp"
#include "records/onboard_pairing.hpp"
#include "records/quon_config.hpp"
#include "records/serve_state.hpp"
#include "records/service_records.hpp"

namespace {

using namespace quon::records;
using quon::json::Json;

// Reads T straight from text, so messages end in a line and column. Success gives an empty string,
// which lets one table hold both accepted and refused inputs.
template <class T>
std::string file_error(std::string_view text) {
  auto r = quon::json::parse_text<T>(text);
  return r ? "" : r.error().to_string();
}

// Goes through a Json value first, as a call argument would, so the text positions are gone and
// messages carry no line or column. The text must be well-formed JSON, since the result under test
// comes from from_value and not from the parse.
template <class T>
std::string argument_error(std::string_view json_text) {
  auto r = quon::json::from_value<T>(Json::parse(json_text));
  return r ? "" : r.error().to_string();
}

// One reader run. Holding the reader in the row lets a single test body serve each record type.
struct ReaderCase {
  std::string name;
  // One of the reader constants below. They are function pointers or a lambda with the same
  // signature, so std::function can hold either.
  std::function<std::string(std::string_view)> read;
  std::string text;
  std::string error;  // "" when the read succeeds
};

// Without this overload a failure would print the raw parameter instead of the case name.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

// Shared by the ReaderTexts instantiations. Case names need to be unique within one instantiation
// only, because the prefix, such as Config or Pairing, separates the groups.
std::string name_of(const testing::TestParamInfo<ReaderCase>& info) { return info.param.name; }

class ReaderTexts : public testing::TestWithParam<ReaderCase> {};

// An exact comparison also covers accepted inputs: an unexpected error text then differs from the
// empty string and is shown in the failure.
TEST_P(ReaderTexts, MessageAndPosition) { EXPECT_EQ(GetParam().read(GetParam().text), GetParam().error); }

// The template name decays to a function pointer, so these constants can be copied into table
// rows.
const auto config = file_error<QuonConfig>;
const auto pairing = file_error<OnboardPairing>;
const auto serve = file_error<ServeState>;
// install_role.json holds a record or the literal null.
const auto role_file = file_error<std::optional<InstallRoleRecord>>;
// The same record as role_file but read from a value. The two paths word some errors differently,
// as the InstallRole table shows.
const auto role_arg = argument_error<InstallRoleRecord>;
// The manifest has its own parse function instead of parse_text, and this lambda gives it the
// signature the table expects.
const auto manifest = [](std::string_view text) {
  auto r = parse_install_manifest(text);
  return r ? std::string() : r.error().to_string();
};
const auto business = argument_error<BusinessInfoPayload>;

// Left without its closing brace so that cases can append members. It is 70 characters long, which
// explains later columns: with `} x` added, the stray `x` is character 73.
const std::string kConfigHead = R"({"gatewayUrl":"","deviceName":"","displayName":"","hasAuthToken":false)";
// Holds the members of a business record apart from product_lines, with no braces, so each case
// adds its own product_lines and any extra key.
const std::string kEmptyBusiness =
    R"("company_name_zh":"","company_name_en":"","brand_short":"","business_description":"","advantages":[],"target_regions":[],"target_customer_types":[])";

// Errors are placed where reading stopped. A repeated key is reported at the end of the key,
// before its value: two spaces plus the 12 characters of `"gatewayUrl"` give column 14. A missing
// field is reported at the closing brace and names the first one in declaration order, deviceName
// before hasAuthToken. Null suits the optional members but not dataServiceUrl, which may be left
// out but must be a string when present. The array form needs the first five values, although the
// message speaks of 8 elements.
INSTANTIATE_TEST_SUITE_P(
    Config, ReaderTexts,
    testing::Values(ReaderCase{"EmptyFileIsEndOfInput", config, "", "EOF while parsing a value at line 1 column 0"},
                    ReaderCase{"FirstMissingRequiredKeyIsNamed", config, R"({"gatewayUrl":"","displayName":""})",
                               "missing field `deviceName` at line 1 column 34"},
                    ReaderCase{"KeyGivenTwice", config, "{\n  \"gatewayUrl\": \"a\",\n  \"gatewayUrl\": \"b\"\n}",
                               "duplicate field `gatewayUrl` at line 3 column 14"},
                    ReaderCase{"NullDataServiceUrlIsATypeError", config, kConfigHead + R"(,"dataServiceUrl":null})",
                               "invalid type: null, expected a string at line 1 column 92"},
                    ReaderCase{"NullOptionalsAndMissingDataServiceUrlLoad", config,
                               kConfigHead + R"(,"lastConnectedAt":null,"theme":null,"profile":null})", ""},
                    ReaderCase{"ExtraKeyLoads", config, kConfigHead + R"(,"window":{"w":[1,2]}})", ""},
                    ReaderCase{"BooleanGivenAsText", config,
                               R"({"gatewayUrl":"","deviceName":"","displayName":"","hasAuthToken":"true"})",
                               "invalid type: string \"true\", expected a boolean at line 1 column 71"},
                    ReaderCase{"ByteOrderMarkIsNotSkipped", config, "\xEF\xBB\xBF" + kConfigHead + "}",
                               "expected value at line 1 column 1"},
                    ReaderCase{"TextAfterTheObject", config, kConfigHead + "} x",
                               "trailing characters at line 1 column 73"},
                    ReaderCase{"ArrayFormNeedsFiveValues", config, R"(["","","",false])",
                               "invalid length 4, expected struct QuonConfig with 8 elements at line 1 column 16"},
                    ReaderCase{"ArrayFormOfFiveValues", config, R"(["","","",true,null])", ""}),
    name_of);

// Each of the two required fields accepts a camelCase and a snake_case key, and one object may mix
// them. Both spellings fill the same field, so giving both counts as a duplicate, and messages use
// the camelCase name whichever key the text had. The default for profile applies when the key is
// missing, not when it is null. Key matching is case-sensitive: `Profile` is an unknown key, so
// its numeric value is skipped without a type check.
INSTANTIATE_TEST_SUITE_P(
    Pairing, ReaderTexts,
    testing::Values(
        ReaderCase{"CamelCaseKeys", pairing, R"({"gatewayUrl":"u","sessionToken":"t","profile":"p"})", ""},
        ReaderCase{"SnakeCaseKeys", pairing, R"({"gateway_url":"u","profile":"p","session_token":"t"})", ""},
        ReaderCase{"MixedKeys", pairing, R"({"gatewayUrl":"u","session_token":"t"})", ""},
        ReaderCase{"BothKeysOfOneField", pairing, R"({"gatewayUrl":"a","sessionToken":"t","gateway_url":"b"})",
                   "duplicate field `gatewayUrl` at line 1 column 50"},
        ReaderCase{"MissingSessionToken", pairing, R"({"gateway_url":"u"})",
                   "missing field `sessionToken` at line 1 column 19"},
        ReaderCase{"NullProfileIsNotTheDefault", pairing, R"({"gateway_url":"u","session_token":"t","profile":null})",
                   "invalid type: null, expected a string at line 1 column 53"},
        ReaderCase{"ProfileKeyHasNoSnakeCaseTwin", pairing, R"({"gateway_url":"u","session_token":"t","Profile":1})",
                   ""}),
    name_of);

// Ports run from 0 to 65535. An integer outside that range, 70000 or -1, is an invalid value,
// whereas 1.5 is an invalid type. Values are checked as they are met and missing fields only at
// the closing brace, so a numeric profile is reported even though bindHost and the ports are
// absent too. The array form needs ten values here, even where the trailing ones are null. Unknown
// keys are skipped together with whatever is nested in them.
INSTANTIATE_TEST_SUITE_P(
    ServeFile, ReaderTexts,
    testing::Values(
        ReaderCase{"EmptyObject", serve, "{}", "missing field `token` at line 1 column 2"},
        ReaderCase{"EmptyFile", serve, "", "EOF while parsing a value at line 1 column 0"},
        ReaderCase{"PortAboveU16", serve, R"({"token":"t","bind_host":"h","korvel_port":70000,"data_port":2})",
                   "invalid value: integer `70000`, expected u16 at line 1 column 48"},
        ReaderCase{"PortAtUpperBound", serve, R"({"token":"t","bindHost":"h","korvelPort":65535,"dataPort":0})", ""},
        ReaderCase{"NegativePort", serve, R"({"token":"t","bindHost":"h","korvelPort":1,"dataPort":-1})",
                   "invalid value: integer `-1`, expected u16 at line 1 column 56"},
        ReaderCase{"FractionalPort", serve, R"({"token":"t","bindHost":"h","korvelPort":1,"dataPort":1.5})",
                   "invalid type: floating point `1.5`, expected u16 at line 1 column 57"},
        ReaderCase{"TextAfterTheObject", serve, R"({"token":"t","bindHost":"h","korvelPort":1,"dataPort":2}])",
                   "trailing characters at line 1 column 57"},
        ReaderCase{"NumberInsteadOfObject", serve, "5",
                   "invalid type: integer `5`, expected struct ServeState at line 1 column 1"},
        ReaderCase{"ArrayOfNineValues", serve, R"(["t","h",1,2,null,null,null,null,null])",
                   "invalid length 9, expected struct ServeState with 10 elements at line 1 column 38"},
        ReaderCase{"ArrayOfTenValues", serve, R"(["t","h",1,2,null,null,null,null,null,"p"])", ""},
        ReaderCase{"BothKeyFormsOfOneField", serve, R"({"token":"t","bindHost":"a","bind_host":"b"})",
                   "duplicate field `bindHost` at line 1 column 39"},
        ReaderCase{"ProfileOfWrongTypeFailsThoughReplaced", serve, R"({"token":"t","profile":3})",
                   "invalid type: integer `3`, expected a string at line 1 column 24"},
        ReaderCase{"UnknownKeyWithNestedObjectIgnored", serve,
                   R"({"token":"t","bindHost":"h","korvelPort":1,"dataPort":2,"extra":{"a":[{"b":null}]}})", ""},
        ReaderCase{"ByteOrderMark", serve, "\xEF\xBB\xBF{}", "expected value at line 1 column 1"}),
    name_of);

// A role may be written as a plain string or as an object with one key, such as
// `{"controller":null}`. A role of another type gets a bare `expected value` from the file reader,
// but `expected string or map` from the argument reader. The file may also hold null, meaning no
// record, which the optional type accepts. In `{"role":"Desktop"` the bad variant is reported at
// column 17, the closing quote of the string.
INSTANTIATE_TEST_SUITE_P(
    InstallRole, ReaderTexts,
    testing::Values(
        ReaderCase{"FileHoldingNull", role_file, "null", ""},
        ReaderCase{"FileWithExtraKey", role_file, R"({"role":"desktop","chosenAt":"x","extra":[1]})", ""},
        ReaderCase{"FileEmptyObject", role_file, "{}", "missing field `role` at line 1 column 2"},
        ReaderCase{"FileRoleNotLowerCase", role_file, R"({"role":"Desktop","chosenAt":"x"})",
                   "unknown variant `Desktop`, expected `controller` or `desktop` at line 1 column 17"},
        ReaderCase{"FileRoleNeitherStringNorObject", role_file, R"({"role":1,"chosenAt":"x"})",
                   "expected value at line 1 column 9"},
        ReaderCase{"FileRoleObjectForm", role_file, R"({"role":{"controller":null},"chosenAt":""})", ""},
        ReaderCase{"FileMissingChosenAt", role_file, R"({"role":"desktop"})",
                   "missing field `chosenAt` at line 1 column 18"},
        ReaderCase{"FileChosenAtTwice", role_file, R"({"role":"desktop","chosenAt":"a","chosenAt":"b"})",
                   "duplicate field `chosenAt` at line 1 column 43"},
        ReaderCase{"ArgumentMissingChosenAt", role_arg, R"({"role":"desktop"})", "missing field `chosenAt`"},
        ReaderCase{"ArgumentNumber", role_arg, "5", "invalid type: integer `5`, expected struct InstallRoleRecord"},
        ReaderCase{"ArgumentArrayForm", role_arg, R"(["controller","t"])", ""},
        ReaderCase{"ArgumentRoleNull", role_arg, R"({"role":null,"chosenAt":"t"})",
                   "invalid type: null, expected string or map"},
        ReaderCase{"ArgumentRoleEmptyObject", role_arg, R"({"role":{},"chosenAt":"t"})",
                   "invalid value: map, expected map with a single key"}),
    name_of);

// The fixed fields and the platform names follow different duplicate rules: a second `version` is
// an error, while a second entry under the same platform key is accepted because platforms is a
// map. Unknown keys are ignored at both levels. A missing field inside an entry is reported at
// that entry's own closing brace, column 56 in EntryWithoutUrl, not at the end of the manifest.
INSTANTIATE_TEST_SUITE_P(
    Manifest, ReaderTexts,
    testing::Values(
        ReaderCase{"ExtraKeysAtBothLevels", manifest,
                   R"({"version":"1","notes":"n","platforms":{"windows-amd64":{"url":"u","sha256":"s","size":3}}})",
                   ""},
        ReaderCase{"EmptyPlatforms", manifest, R"({"version":"1","platforms":{}})", ""},
        ReaderCase{"MissingPlatforms", manifest, R"({"version":"1"})", "missing field `platforms` at line 1 column 15"},
        ReaderCase{"DigestAsNumber", manifest,
                   R"({"version":"1","platforms":{"windows-amd64":{"url":"u","sha256":5}}})",
                   "invalid type: integer `5`, expected a string at line 1 column 65"},
        ReaderCase{"EntryWithoutUrl", manifest, R"({"version":"1","platforms":{"linux-amd64":{"sha256":"s"}}})",
                   "missing field `url` at line 1 column 56"},
        ReaderCase{"VersionTwice", manifest, R"({"version":"1","version":"2","platforms":{}})",
                   "duplicate field `version` at line 1 column 24"},
        ReaderCase{"PlatformKeyTwiceIsNoError", manifest,
                   R"({"version":"1","platforms":{"a":{"url":"1","sha256":""},"a":{"url":"2","sha256":""}}})", ""},
        ReaderCase{"TextAfterTheManifest", manifest, R"({"version":"1","platforms":{}} {})",
                   "trailing characters at line 1 column 32"}),
    name_of);

// This record refuses unknown keys, both at the top and inside a product line, and the message
// lists the accepted names in declaration order. A new field therefore changes these expected
// texts. When several keys are missing, the first in declaration order is named, whatever order
// the text used. The array form follows the same order, with product lines as nested arrays of id,
// name, models and hs_code.
INSTANTIATE_TEST_SUITE_P(
    BusinessArgument, ReaderTexts,
    testing::Values(
        ReaderCase{"EmptyTextsAndLists", business, "{" + kEmptyBusiness + R"(,"product_lines":[]})", ""},
        ReaderCase{"UnknownKeyRefused", business, "{" + kEmptyBusiness + R"(,"product_lines":[],"note":""})",
                   "unknown field `note`, expected one of `company_name_zh`, `company_name_en`, `brand_short`, "
                   "`business_description`, `advantages`, `product_lines`, `target_regions`, `target_customer_types`"},
        ReaderCase{"ProductLineWithoutHsCode", business,
                   "{" + kEmptyBusiness + R"(,"product_lines":[{"product_line_id":"1","name":"n","models":[]}]})",
                   "missing field `hs_code`"},
        ReaderCase{"ProductLineUnknownKey", business,
                   "{" + kEmptyBusiness +
                       R"(,"product_lines":[{"product_line_id":"1","name":"n","models":[],"hs_code":"","x":1}]})",
                   "unknown field `x`, expected one of `product_line_id`, `name`, `models`, `hs_code`"},
        ReaderCase{"ModelsNull", business,
                   "{" + kEmptyBusiness +
                       R"(,"product_lines":[{"product_line_id":"1","name":"n","models":null,"hs_code":""}]})",
                   "invalid type: null, expected a sequence"},
        ReaderCase{
            "NameAsNumber", business,
            R"({"company_name_zh":5,"company_name_en":"","brand_short":"","business_description":"","advantages":[],"product_lines":[],"target_regions":[],"target_customer_types":[]})",
            "invalid type: integer `5`, expected a string"},
        ReaderCase{"MissingKeyInDeclarationOrder", business, R"({"target_customer_types":[],"advantages":[]})",
                   "missing field `company_name_zh`"},
        ReaderCase{"ArrayForm", business, R"(["","","","",[],[["id","n",["m"],"h"]],[],[]])", ""}),
    name_of);

// ---------- writers ----------

TEST(ConfigWriting, CompactAnswerKeepsNullsAndOmitsProfile) {
  // A default record shows how unset members are written: lastConnectedAt and theme stay as null,
  // while profile leaves no key at all until it has a value. The data service address has a
  // default of its own, so it is not empty.
  QuonConfig c;
  EXPECT_EQ(
      quon::json::to_text(c),
      R"({"gatewayUrl":"","deviceName":"","displayName":"","hasAuthToken":false,"lastConnectedAt":null,"theme":null,"dataServiceUrl":"http://127.0.0.1:9719"})");
  // Once set, profile comes last, after dataServiceUrl.
  c.profile = "sales";
  c.theme = "dark";
  EXPECT_EQ(
      quon::json::to_text(c),
      R"({"gatewayUrl":"","deviceName":"","displayName":"","hasAuthToken":false,"lastConnectedAt":null,"theme":"dark","dataServiceUrl":"http://127.0.0.1:9719","profile":"sales"})");
}

TEST(ConfigReading, MissingMembersTakeTheirDefaults) {
  // A null profile reads the same as an absent one, so the result equals a default record,
  // including the data service address that the text does not give.
  auto c = quon::json::parse_text<QuonConfig>(kConfigHead + R"(,"profile":null})");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(*c, QuonConfig{});
  // The five values fill the members in declaration order, and the last one lands in
  // last_connected_at. The three remaining members take their defaults.
  auto a = quon::json::parse_text<QuonConfig>(R"(["g","d","n",true,"2024-01-01T00:00:00.000Z"])");
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->data_service_url, "http://127.0.0.1:9719");
  EXPECT_FALSE(a->theme.has_value());
  EXPECT_EQ(a->last_connected_at, "2024-01-01T00:00:00.000Z");
}

TEST(PairingWriting, FileIsCompactWithSortedSnakeCaseKeysAndPageViewIsCamelCase) {
  OnboardPairing p{"http://127.0.0.1:8642", "tok", "default"};
  // The file layout sorts its snake_case keys, which puts profile before session_token. The
  // general writer below keeps declaration order and camelCase.
  EXPECT_EQ(pairing_file_text(p),
            R"({"gateway_url":"http://127.0.0.1:8642","profile":"default","session_token":"tok"})");
  EXPECT_EQ(quon::json::to_text(p),
            R"({"gatewayUrl":"http://127.0.0.1:8642","sessionToken":"tok","profile":"default"})");
  // Reading the file text back gives an equal record, which depends on the reader accepting the
  // snake_case keys.
  auto back = quon::json::parse_text<OnboardPairing>(pairing_file_text(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
}

TEST(PairingReading, MissingProfileReadsAsDefault) {
  // The array form may stop after the two required values, and profile then takes its default.
  auto p = quon::json::parse_text<OnboardPairing>(R"(["u","t"])");
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->profile, "default");
}

TEST(ServeStateWriting, TenCamelCaseKeysWhicheverFormTheFileUsed) {
  // Snake_case keys go in and camelCase keys come out, so rewriting a file changes its key style.
  // Unset members are written as null, including profile, which the config record leaves out
  // instead. An empty quon_bin stays an empty string and is not turned into null.
  auto s = quon::json::parse_text<ServeState>(
      R"({"token":"t","bind_host":"127.0.0.1","korvel_port":1,"data_port":2,"quon_bin":""})");
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(
      quon::json::to_text(*s),
      R"({"token":"t","bindHost":"127.0.0.1","korvelPort":1,"dataPort":2,"quonBin":"","installForm":null,"installRoot":null,"cliVersion":null,"minClientVersion":null,"profile":null})");
}

TEST(InstallRoleWriting, FileHasFourLinesAndAnswerIsCompact) {
  InstallRoleRecord r{DeploymentRole::desktop, "2024-05-01T08:00:00.000Z"};
  // The file form is indented by two spaces and has no newline after the closing brace. The
  // comparison is exact, so adding one would fail.
  EXPECT_EQ(write_install_role_record(r),
            "{\n  \"role\": \"desktop\",\n  \"chosenAt\": \"2024-05-01T08:00:00.000Z\"\n}");
  EXPECT_EQ(install_role_record_value(r), R"({"role":"desktop","chosenAt":"2024-05-01T08:00:00.000Z"})");
  // No record becomes the literal null, the same form that the role file reader accepts.
  EXPECT_EQ(install_role_record_value(std::nullopt), "null");
  // Indented output escapes text as the compact form does, so a quote in chosenAt cannot end the
  // string early.
  EXPECT_EQ(write_install_role_record({DeploymentRole::controller, "a\"b"}),
            "{\n  \"role\": \"controller\",\n  \"chosenAt\": \"a\\\"b\"\n}");
}

TEST(CliRecordWriting, ExactTexts) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {quon::json::to_text(CliRunOutcome{0, "ok\n", "", false}),
       R"({"exitCode":0,"stdout":"ok\n","stderr":"","timedOut":false})"},
      {quon::json::to_text(CliRunOutcome{std::nullopt, "", "", true}),
       R"({"exitCode":null,"stdout":"","stderr":"","timedOut":true})"},
      {quon::json::to_text(CliRunOutcome{static_cast<std::int32_t>(3221225786U), "", "", false}),
       R"({"exitCode":-1073741510,"stdout":"","stderr":"","timedOut":false})"},
      {quon::json::to_text(CliRunOutcome{std::nullopt, "y", "", false, true}),
       R"({"exitCode":null,"stdout":"y","stderr":"","timedOut":false,"outputCut":true})"},
      {quon::json::to_text(RoleApplyResult{DeploymentRole::desktop, RoleApplyMode::ensure, {}}),
       R"({"role":"desktop","mode":"ensure","steps":[]})"},
      {quon::json::to_text(RoleApplyResult{DeploymentRole::controller,
                                           RoleApplyMode::reinstall,
                                           {{{"serve", "stop"}, CliRunOutcome{std::nullopt, "x", "y", false}}}}),
       R"({"role":"controller","mode":"reinstall","steps":[{"argv":["serve","stop"],"outcome":{"exitCode":null,"stdout":"x","stderr":"y","timedOut":false}}]})"},
      {quon::json::to_text(CliFormInfo{false, std::nullopt, DeploymentRole::controller}),
       R"({"found":false,"path":null,"form":"controller"})"},
      {quon::json::to_text(CliFormInfo{true, "/q/bin/quon.exe", DeploymentRole::controller}),
       R"({"found":true,"path":"/q/bin/quon.exe","form":"controller"})"},
      {quon::json::to_text(CliInstallResult{"/q/bin/quon.exe", "1.2.3", 0}),
       R"({"path":"/q/bin/quon.exe","version":"1.2.3","cleanedPartials":0})"},
      {quon::json::to_sorted_text(InstallError{InstallErrorCode::checksum_failed, "校验失败"}),
       R"({"code":"checksum-failed","message":"校验失败"})"},
  };
  // EXPECT lets the loop carry on after a mismatch, so one run shows each text that changed.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(ServiceRecordWriting, ExactTexts) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The last value is 2^32 - 1, the largest unsigned 32-bit number. It must come out positive, so
  // a signed 32-bit step would show up as -1.
  DataServiceError full{DataServiceErrorKind::invalid_input, "bad", "E1", "api", "email", "L9", 4294967295U};
  // Error records are written with sorted keys and keep unset members as null, so a reader finds
  // the same seven keys each time. The envelope keeps its own keys in declaration order, but the
  // Json inside data sorts its keys at each depth: `{"b":1,"a":{"d":2.5,"c":[3]}}` comes out with
  // a before b and c before d. Key style differs between records, as with generated_at and
  // minClientVersion, so it can't be assumed from one to the next.
  const Case cases[] = {
      {quon::json::to_sorted_text(DataServiceError{DataServiceErrorKind::unauthorized, "HTTP 401", std::nullopt,
                                                   std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
       R"({"detail":"HTTP 401","error_code":null,"error_source":null,"field_key":null,"kind":"unauthorized","lead_id":null,"step":null})"},
      {quon::json::to_sorted_text(full),
       R"({"detail":"bad","error_code":"E1","error_source":"api","field_key":"email","kind":"invalid_input","lead_id":"L9","step":4294967295})"},
      {quon::json::to_text(DataViewEnvelope{"leads", std::nullopt, Json::parse(R"({"b":1,"a":{"d":2.5,"c":[3]}})"),
                                            false, std::nullopt}),
       R"({"type":"leads","generated_at":null,"data":{"a":{"c":[3],"d":2.5},"b":1},"stale":false,"stale_since":null})"},
      {quon::json::to_text(DataViewEnvelope{"t", "g", nullptr, true, "s"}),
       R"({"type":"t","generated_at":"g","data":null,"stale":true,"stale_since":"s"})"},
      {quon::json::to_text(DataServiceLoginResult{"", ""}), R"({"token":"","expires_at":""})"},
      {quon::json::to_text(DataServiceProbeResult{true, "1.0", "data", std::nullopt, std::nullopt}),
       R"({"healthy":true,"version":"1.0","service":"data","minClientVersion":null,"error":null})"},
      {quon::json::to_text(GatewayLoginResult{"tok"}), R"({"token":"tok"})"},
      {quon::json::to_text(WsTicketResult{"tk"}), R"({"ticket":"tk"})"},
      {quon::json::to_text(GatewayProbeResult{false, false, "Connection refused"}),
       R"({"reachable":false,"authRequired":false,"status":"Connection refused"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(BusinessWriting, CompactInDeclarationOrderWithCharactersAsThemselves) {
  BusinessInfoPayload p{
      "深圳示例", "Example", "EX", "a\tb\x01\x1f\"\\/", {"快"}, {{"pl-1", "泵", {"M1", "M2"}, "8413"}}, {}, {"工厂"}};
  EXPECT_EQ(
      write_business_info_payload(p),
      R"({"company_name_zh":"深圳示例","company_name_en":"Example","brand_short":"EX","business_description":"a\tb\u0001\u001f\"\\/","advantages":["快"],"product_lines":[{"product_line_id":"pl-1","name":"泵","models":["M1","M2"],"hs_code":"8413"}],"target_regions":[],"target_customer_types":["工厂"]})");
  // A round trip shows that the escapes are undone on reading and that the empty target_regions
  // list survives.
  auto back = quon::json::parse_text<BusinessInfoPayload>(write_business_info_payload(p));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, p);
}

TEST(Escaping, ControlCharactersUseShortFormsOrLowerCaseHex) {
  EXPECT_EQ(quon::json::to_text(GatewayLoginResult{"\b\t\n\f\r\x0b\x7f é"}),
            "{\"token\":\"\\b\\t\\n\\f\\r\\u000b\x7f \xC3\xA9\"}");
}

TEST(ManifestReading, PlatformsHeldInByteOrderAndLaterDuplicateWins) {
  // The text lists windows-amd64 first and darwin-arm64 twice, so it tests ordering and duplicates
  // together.
  auto m = parse_install_manifest(
      R"({"version":"2.0","platforms":{"windows-amd64":{"url":"w","sha256":"1"},"darwin-arm64":{"url":"d","sha256":"2"},"darwin-arm64":{"url":"d2","sha256":"3"}}})");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->version, "2.0");
  // Three entries collapse to two. ASSERT is used because the following lines dereference begin(),
  // which needs a map that is not empty.
  ASSERT_EQ(m->platforms.size(), 2u);
  EXPECT_EQ(m->platforms.begin()->first, "darwin-arm64");
  // The second darwin-arm64 entry replaces the first as a whole, both url and sha256.
  EXPECT_EQ(m->platforms.begin()->second, (ManifestPlatform{"d2", "3"}));
  EXPECT_EQ(m->platforms.at("windows-amd64"), (ManifestPlatform{"w", "1"}));
}

// One enum with the texts expected for its values, listed in numeric order.
struct EnumCase {
  std::string name;
  // Held as a function and called from the test body, so the checks made inside it are counted
  // against the running case and not against table setup.
  std::function<std::vector<std::string>()> written;
  // JSON texts, so each includes its surrounding quotes.
  std::vector<std::string> strings;
};

void PrintTo(const EnumCase& c, std::ostream* os) { *os << c.name; }

// Builds a function that writes the enum values 0 to N - 1 and reads each one back. This relies on
// enumerators numbered from zero without gaps. N is given by hand, so a new enumerator at the end
// goes unchecked until both N and the list of strings grow.
template <class E, std::size_t N>
std::function<std::vector<std::string>()> all_written() {
  return [] {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < N; ++i) {
      auto text = quon::json::to_text(static_cast<E>(i));
      auto back = quon::json::from_value<E>(Json::parse(text));
      // Tests the result before dereferencing it, so a text that can't be read back is reported as
      // a failure and the loop continues.
      EXPECT_TRUE(back && *back == static_cast<E>(i)) << text;
      out.push_back(text);
    }
    return out;
  };
}

class EnumStrings : public testing::TestWithParam<EnumCase> {};

// The lists are compared by position, so reordering the enumerators fails even when the set of
// strings is unchanged.
TEST_P(EnumStrings, WrittenAndReadAsTheirStringsInOrder) { EXPECT_EQ(GetParam().written(), GetParam().strings); }

// The separators vary by enum, underscores for the data service ones and hyphens for install
// errors, so each string is spelled out here instead of being derived from a rule.
INSTANTIATE_TEST_SUITE_P(
    Table, EnumStrings,
    testing::Values(EnumCase{"DeploymentRole", all_written<DeploymentRole, 2>(), {"\"controller\"", "\"desktop\""}},
                    EnumCase{"RoleApplyMode", all_written<RoleApplyMode, 2>(), {"\"ensure\"", "\"reinstall\""}},
                    EnumCase{"SkillAction", all_written<SkillAction, 2>(), {"\"enable\"", "\"disable\""}},
                    EnumCase{"DataViewType",
                             all_written<DataViewType, 7>(),
                             {"\"task_board\"", "\"task_leads\"", "\"leads_list\"", "\"lead_detail\"",
                              "\"mail_status\"", "\"mail_domain_health\"", "\"mail_weekly\""}},
                    EnumCase{"DataServiceErrorKind",
                             all_written<DataServiceErrorKind, 6>(),
                             {"\"network\"", "\"unauthorized\"", "\"upstream\"", "\"not_found\"", "\"http_error\"",
                              "\"invalid_input\""}},
                    EnumCase{"InstallErrorCode",
                             all_written<InstallErrorCode, 6>(),
                             {"\"platform-unsupported\"", "\"fetch-failed\"", "\"manifest-invalid\"",
                              "\"signature-failed\"", "\"checksum-failed\"", "\"write-failed\""}}),
    [](const testing::TestParamInfo<EnumCase>& info) { return info.param.name; });

// Two variants are joined with `or`, while a longer list starts with `one of`. Matching is
// case-sensitive, so `Controller` is refused. An object with the variant as its single key and
// null as its value reads like the plain string, and a number is refused by type: the numeric
// value of an enumerator is not accepted as input.
TEST(EnumReading, UnknownStringsListTheVariants) {
  EXPECT_EQ(argument_error<DataViewType>(R"("x")"),
            "unknown variant `x`, expected one of `task_board`, `task_leads`, `leads_list`, `lead_detail`, "
            "`mail_status`, `mail_domain_health`, `mail_weekly`");
  EXPECT_EQ(argument_error<DeploymentRole>(R"("Controller")"),
            "unknown variant `Controller`, expected `controller` or `desktop`");
  EXPECT_EQ(argument_error<SkillAction>(R"({"disable":null})"), "");
  EXPECT_EQ(argument_error<RoleApplyMode>("1"), "invalid type: integer `1`, expected string or map");
}

}  // namespace
