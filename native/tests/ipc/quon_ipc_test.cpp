// The six state commands end to end: quon-ipc runs as its own process in a temporary
// HOME / XDG / QUON_HOME, and its standard output and exit status are the page's answer.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "testing/run_child.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using quon::testing::ChildResult;
using quon::testing::read_bytes;
using quon::testing::run_child;
using quon::testing::TempDir;
using quon::testing::write_bytes;

// The whole answer of load_config when no file exists. Key order and the absence of spaces count,
// since tests compare it as text.
constexpr const char* kDefaults =
    R"({"gatewayUrl":"","deviceName":"","displayName":"","hasAuthToken":false,"lastConnectedAt":null,"theme":null,"dataServiceUrl":"http://127.0.0.1:9719"})";

// gtest builds a new fixture for each test, so a test may change env without affecting the next
// one.
class QuonIpc : public testing::Test {
 protected:
  // Declared first because the paths and env below are initialised from it in declaration order.
  TempDir tmp;
  // These are only paths; the fixture creates none of the folders, so tests can check which ones
  // the program makes itself.
  fs::path home = tmp / "home";
  fs::path config_dir = tmp / "xdg-config" / "com.quonapp.desktop";
  fs::path quon_home = tmp / "quon-home";
  std::map<std::string, std::string> env{{"HOME", home.string()},
                                         {"XDG_CONFIG_HOME", (tmp / "xdg-config").string()},
                                         {"XDG_DATA_HOME", (tmp / "xdg-data").string()},
                                         {"QUON_HOME", quon_home.string()}};

  // Always passes two arguments; tests of other argument counts call run_child directly.
  ChildResult run(const std::string& command, const std::string& args = "{}") {
    return run_child(QUON_IPC_PATH, {command, args}, env);
  }

  // Exit status and the one line of standard output.
  std::string answer(const std::string& command, const std::string& args = "{}") {
    auto r = run(command, args);
    // A non-fatal check, because gtest's fatal ones need a function returning void. Just one
    // newline is removed, so a surplus line still breaks the comparison.
    EXPECT_TRUE(r.out.ends_with("\n")) << r.out;
    if (r.out.ends_with("\n")) r.out.pop_back();
    return std::to_string(r.exit_code) + " " + r.out;
  }
};

TEST_F(QuonIpc, LoadConfigWithoutFileAnswersDefaultsAndCreatesOnlyTheFolder) {
  EXPECT_EQ(answer("load_config"), std::string("0 ") + kDefaults);
  EXPECT_TRUE(fs::is_directory(config_dir));
  EXPECT_FALSE(fs::exists(config_dir / "config.json"));
}

TEST_F(QuonIpc, SavedConfigIsStoredPrettyAndLoadedCompact) {
  // `unknown` is sent but must appear neither in the file nor in the later answer. A theme of null
  // is written out, while an absent profile is left out altogether, as kDefaults shows.
  const std::string config =
      R"({"gatewayUrl":"http://10.0.0.2:8642","deviceName":"Mozilla/5.0","displayName":"张三","hasAuthToken":true,"lastConnectedAt":"2024-05-01T08:00:00.000Z","theme":null,"dataServiceUrl":"x","profile":"sales","unknown":{"a":1}})";
  EXPECT_EQ(answer("save_config", R"({"config":)" + config + "}"), "0 null");
  // Compared byte for byte: two-space indentation, non-ASCII text unescaped and no newline at the
  // end.
  EXPECT_EQ(read_bytes(config_dir / "config.json"),
            "{\n"
            "  \"gatewayUrl\": \"http://10.0.0.2:8642\",\n"
            "  \"deviceName\": \"Mozilla/5.0\",\n"
            "  \"displayName\": \"张三\",\n"
            "  \"hasAuthToken\": true,\n"
            "  \"lastConnectedAt\": \"2024-05-01T08:00:00.000Z\",\n"
            "  \"theme\": null,\n"
            "  \"dataServiceUrl\": \"x\",\n"
            "  \"profile\": \"sales\"\n"
            "}");
  // config.json must be the only entry; a leftover from writing would make the count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(config_dir), fs::directory_iterator()), 1) << "no temporary file";
  EXPECT_EQ(
      answer("load_config"),
      R"(0 {"gatewayUrl":"http://10.0.0.2:8642","deviceName":"Mozilla/5.0","displayName":"张三","hasAuthToken":true,"lastConnectedAt":"2024-05-01T08:00:00.000Z","theme":null,"dataServiceUrl":"x","profile":"sales"})");
}

TEST_F(QuonIpc, ConfigErrorsAreJsonStringsWithExitOne) {
  EXPECT_EQ(answer("save_config", "{}"),
            R"(1 "invalid args `config` for command `save_config`: command save_config missing required key config")");
  // The argument error comes before anything touches the disk, so not even the folder exists.
  EXPECT_FALSE(fs::exists(config_dir));
  write_bytes(config_dir / "config.json", R"({"gatewayUrl":"","hasAuthToken":true})");
  // Column 37 is the closing brace: a missing field is known only once the whole object has been
  // read.
  EXPECT_EQ(answer("load_config"), R"(1 "missing field `deviceName` at line 1 column 37")");
}

TEST_F(QuonIpc, UnknownNamesAreNotFound) {
  EXPECT_EQ(answer("load_configs"), R"(1 "Command load_configs not found")");
  EXPECT_EQ(answer("Load_config"), R"(1 "Command Load_config not found")");
}

TEST_F(QuonIpc, PairingSaveLoadClear) {
  // No stored pairing is the answer null with status 0, not an error.
  EXPECT_EQ(answer("load_onboard_pairing"), "0 null");
  EXPECT_EQ(answer("save_onboard_pairing",
                   R"({"gatewayUrl":"http://127.0.0.1:8642","sessionToken":"s3cret","profile":"default"})"),
            "0 null");
  const fs::path file = quon_home / "pairing.json";
  // The file uses snake_case keys in byte order, while the answer below uses camelCase with
  // sessionToken before profile.
  EXPECT_EQ(read_bytes(file),
            R"({"gateway_url":"http://127.0.0.1:8642","profile":"default","session_token":"s3cret"})");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits. The file holds the session token, so only its owner may
  // read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(answer("load_onboard_pairing"),
            R"(0 {"gatewayUrl":"http://127.0.0.1:8642","sessionToken":"s3cret","profile":"default"})");
  EXPECT_EQ(answer("clear_onboard_pairing"), "0 null");
  EXPECT_FALSE(fs::exists(file));
  // Clearing again succeeds, so callers need not check first whether a pairing exists.
  EXPECT_EQ(answer("clear_onboard_pairing"), "0 null");
  EXPECT_EQ(answer("load_onboard_pairing"), "0 null");
}

TEST_F(QuonIpc, PairingArgumentErrorWritesNothing) {
  EXPECT_EQ(answer("save_onboard_pairing", R"({"gatewayUrl":"u","sessionToken":"t"})"),
            "1 \"invalid args `profile` for command `save_onboard_pairing`: command save_onboard_pairing missing "
            "required key profile\"");
  EXPECT_FALSE(fs::exists(quon_home));
}

TEST_F(QuonIpc, FolderNamedPairingJsonFailsToLoadAndToClear) {
  // A directory where the file belongs makes both reading and removing fail. Error 21 is EISDIR on
  // Linux, so this is not mistaken for a missing file, which answers null.
  fs::create_directories(quon_home / "pairing.json");
  EXPECT_EQ(answer("load_onboard_pairing"), R"x(1 "Is a directory (os error 21)")x");
  EXPECT_EQ(answer("clear_onboard_pairing"), R"x(1 "Is a directory (os error 21)")x");
  EXPECT_TRUE(fs::is_directory(quon_home / "pairing.json"));
}

TEST_F(QuonIpc, EmptyQuonHomeMeansDotQuonInHome) {
  env["QUON_HOME"] = "";
  EXPECT_EQ(answer("save_onboard_pairing", R"({"gatewayUrl":"g","sessionToken":"t","profile":"p"})"), "0 null");
  EXPECT_TRUE(fs::exists(home / ".quon" / "pairing.json"));
  // The pairing saved under an empty QUON_HOME is found again with the variable unset, so both
  // cases lead to the same folder.
  env.erase("QUON_HOME");
  EXPECT_EQ(answer("load_onboard_pairing"), R"(0 {"gatewayUrl":"g","sessionToken":"t","profile":"p"})");
}

TEST_F(QuonIpc, UnresolvableHomeFailsEvenWithQuonHome) {
  // QUON_HOME still names a usable folder, yet the pairing and serve commands must fail as well
  // once the home folder cannot be determined.
  env["HOME"] = "";
  env.erase("XDG_CONFIG_HOME");
  for (const char* command : {"load_onboard_pairing", "clear_onboard_pairing", "load_serve_state", "load_config"}) {
    EXPECT_EQ(answer(command), R"(1 "unknown path")") << command;
  }
  EXPECT_EQ(answer("save_onboard_pairing", R"({"gatewayUrl":"g","sessionToken":"t","profile":"p"})"),
            R"(1 "unknown path")");
  EXPECT_FALSE(fs::exists(quon_home));
}

TEST_F(QuonIpc, ServeState) {
  EXPECT_EQ(answer("load_serve_state"), "0 null");
  write_bytes(
      quon_home / "serve.json",
      R"({"token":"tk","bind_host":"0.0.0.0","korvel_port":8642,"data_port":9719,"cli_version":"1.4.0","profile":"ignored"})");
  // The profile comes from this file with surrounding whitespace trimmed, not from the `profile`
  // member of serve.json. Members missing from serve.json are answered as null.
  write_bytes(quon_home / "active_profile", "  sales\r\n");
  EXPECT_EQ(
      answer("load_serve_state"),
      R"(0 {"token":"tk","bindHost":"0.0.0.0","korvelPort":8642,"dataPort":9719,"quonBin":null,"installForm":null,"installRoot":null,"cliVersion":"1.4.0","minClientVersion":null,"profile":"sales"})");
  // The three bytes are the UTF-8 byte order mark. It is not skipped, so reading fails at column 1
  // although valid JSON follows.
  write_bytes(quon_home / "serve.json", "\xEF\xBB\xBF{}");
  EXPECT_EQ(answer("load_serve_state"), R"(1 "expected value at line 1 column 1")");
}

// Status 2 means the command line itself was wrong, and the explanation goes to standard error. A
// command that fails exits with 1 and puts its message on standard output as a JSON string.
TEST_F(QuonIpc, UsageErrorsExitTwo) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"no command", {}},
      {"too many arguments", {"load_config", "{}", "{}"}},
      {"arguments not JSON", {"load_config", "{"}},
      {"arguments not UTF-8", {"save_config", "{\"config\":\"\xFF\"}"}},
      {"arguments to the table", {"--commands", "{}"}},
  };
  for (const auto& c : cases) {
    auto r = run_child(QUON_IPC_PATH, c.args, env);
    EXPECT_EQ(r.exit_code, 2) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_FALSE(r.err.empty()) << c.name;
  }
}

TEST_F(QuonIpc, ArgumentsDefaultToAnEmptyObject) {
  // Called directly because run() would supply the second argument.
  auto r = run_child(QUON_IPC_PATH, {"load_config"}, env);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string(kDefaults) + "\n");
  EXPECT_EQ(r.err, "");
}

// The page's contract test reads this table; the application handle is no key the page sends.
TEST_F(QuonIpc, CommandsPrintsTheRouterTable) {
  auto r = run_child(QUON_IPC_PATH, {"--commands"}, env);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.starts_with(R"([{"name":"load_config","keys":[]},{"name":"save_config","keys":["config"]},)"))
      << r.out;
  EXPECT_NE(r.out.find(R"({"name":"save_onboard_pairing","keys":["gatewayUrl","sessionToken","profile"]})"),
            std::string::npos);
  EXPECT_EQ(r.out.find(R"("app")"), std::string::npos);
  // Printing the table must not touch the home folder, which nothing has created so far.
  EXPECT_FALSE(fs::exists(home));
}

}  // namespace
