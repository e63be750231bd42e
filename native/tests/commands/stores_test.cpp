// The state files on a real file system: where they live, what a missing or unreadable file
// gives, and the exact bytes and modes written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "commands/config_store.hpp"
#include "commands/install_role_store.hpp"
#include "commands/pairing_store.hpp"
#include "commands/quon_home_dir.hpp"
#include "commands/serve_state.hpp"
#include "lib/app_handle_factory.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using quon::framework::AppHandle;
using quon::framework::Environment;
using quon::testing::read_bytes;
using quon::testing::TempDir;
using quon::testing::write_bytes;
using Env = std::map<std::string, std::string, std::less<>>;

// The handle sees the variables given here, so a test states its own HOME, QUON_HOME and XDG
// values instead of changing the environment of the test process.
AppHandle app_with(Env env) {
  return quon::lib::make_app_handle(Environment::fixed(std::move(env)), std::make_shared<quon::framework::Runtime>(),
                                    nullptr);
}

// Names of the direct children, without descending. Directory order is unspecified, so a set makes
// the comparison exact: a result equal to {"config.json"} proves that no temporary file stayed
// behind.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The mask drops the file type bits that st_mode also holds. The struct starts zeroed, so a failed
// stat gives 0, which cannot pass for the expected 0600.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Marks a file immutable (so even root cannot replace it) while in scope; false when the
// file system or the process cannot.
class Immutable {
 public:
  // change() reads path_, which is ready by now because it is initialised before the body runs.
  explicit Immutable(fs::path path) : path_(std::move(path)) { set_ = change(true); }
  // An immutable file cannot be deleted, so the flag has to go before the temporary folder does. A
  // lock declared inside a test body ends before the fixture's members, which gives that order.
  ~Immutable() {
    if (set_) change(false);
  }
  bool set() const { return set_; }

 private:
  // A read-only descriptor is enough for these ioctls and also opens folders, so the same code
  // locks a file or a directory. Setting the flag needs a Linux capability that ordinary users
  // lack; the tests then skip themselves.
  bool change(bool on) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // Just this one bit changes, so other attributes the file system keeps for the file survive
    // the round trip.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    // The short circuit matters: if the flags could not be read, `flags` holds no real value and
    // must not be written back.
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  fs::path path_;
  bool set_ = false;
};

// These texts are the system's message plus the Linux errno value: 40 is ELOOP, 21 is EISDIR and
// 20 is ENOTDIR.
constexpr const char* kLoopText = "Too many levels of symbolic links (os error 40)";
constexpr const char* kIsDirText = "Is a directory (os error 21)";
constexpr const char* kNotDirText = "Not a directory (os error 20)";

// ---------- home directory ----------

struct HomeCase {
  // Becomes part of the gtest name, so it may hold just letters, digits and underscores and has to
  // be unique in the table.
  std::string name;
  Env env;
  std::string expected;  // the path, or the error text
};

// gtest finds this overload by argument-dependent lookup and prints the case name in place of a
// dump of the struct's bytes.
void PrintTo(const HomeCase& c, std::ostream* os) { *os << c.name; }

class QuonHomeDir : public testing::TestWithParam<HomeCase> {};

TEST_P(QuonHomeDir, ResolvesFromHomeAndQuonHome) {
  auto home = quon::commands::quon_home_dir(app_with(GetParam().env));
  // Success and failure are folded into one string, which lets the table use a single expected
  // column for paths and error texts.
  EXPECT_EQ(home ? home->string() : home.error(), GetParam().expected);
}

// An empty QUON_HOME counts as unset, but one made of a relative path with spaces around it comes
// back unchanged. In the last row QUON_HOME is usable and the call still fails, because HOME has
// to resolve even when its value would not be used.
INSTANTIATE_TEST_SUITE_P(
    Table, QuonHomeDir,
    testing::Values(
        HomeCase{"DotQuonInHomeWhenUnset", {{"HOME", "/u/ann"}}, "/u/ann/.quon"},
        HomeCase{"DotQuonInHomeWhenEmpty", {{"HOME", "/u/ann"}, {"QUON_HOME", ""}}, "/u/ann/.quon"},
        HomeCase{"QuonHomeTakenAsIs", {{"HOME", "/u/ann"}, {"QUON_HOME", "/srv/quon"}}, "/srv/quon"},
        HomeCase{"QuonHomeNotTrimmedNorMadeAbsolute", {{"HOME", "/u/ann"}, {"QUON_HOME", " rel/q "}}, " rel/q "},
        HomeCase{"UnresolvableHomeWinsOverQuonHome", {{"HOME", ""}, {"QUON_HOME", "/srv/quon"}}, "unknown path"}),
    [](const testing::TestParamInfo<HomeCase>& info) { return info.param.name; });

// The folders the application handle resolves: XDG variables when absolute, else under HOME.
TEST(AppDirectories, ResolvedFromXdgVariablesAndHome) {
  struct Case {
    std::string name;
    Env env;
    // Each holds the expected path or, where nothing can be resolved, the error text.
    std::string config, local_data, data, home;
  };
  // Each XDG variable replaces its own base folder, and a relative or empty one counts as unset.
  // The last row shows that they are independent: the absolute XDG_CONFIG_HOME gives a config
  // folder without HOME, while the data folders, having no XDG_DATA_HOME, still need HOME and
  // fail.
  const Case cases[] = {
      {"home only",
       {{"HOME", "/u/ann"}},
       "/u/ann/.config/com.quonapp.desktop",
       "/u/ann/.local/share/com.quonapp.desktop",
       "/u/ann/.local/share/com.quonapp.desktop",
       "/u/ann"},
      {"xdg set",
       {{"HOME", "/u/ann"}, {"XDG_CONFIG_HOME", "/x/c"}, {"XDG_DATA_HOME", "/x/d"}},
       "/x/c/com.quonapp.desktop",
       "/x/d/com.quonapp.desktop",
       "/x/d/com.quonapp.desktop",
       "/u/ann"},
      {"relative xdg ignored",
       {{"HOME", "/u/ann"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_DATA_HOME", ""}},
       "/u/ann/.config/com.quonapp.desktop",
       "/u/ann/.local/share/com.quonapp.desktop",
       "/u/ann/.local/share/com.quonapp.desktop",
       "/u/ann"},
      {"no home", {{"HOME", ""}}, "unknown path", "unknown path", "unknown path", "unknown path"},
      {"no home but xdg",
       {{"HOME", ""}, {"XDG_CONFIG_HOME", "/x/c"}},
       "/x/c/com.quonapp.desktop",
       "unknown path",
       "unknown path",
       "unknown path"},
  };
  auto text = [](const quon::framework::PathResolver::PathResult& r) { return r ? r->string() : r.error(); };
  for (const auto& c : cases) {
    const AppHandle app = app_with(c.env);
    const auto& paths = app.path();
    EXPECT_EQ(text(paths.app_config_dir()), c.config) << c.name;
    EXPECT_EQ(text(paths.app_local_data_dir()), c.local_data) << c.name;
    EXPECT_EQ(text(paths.app_data_dir()), c.data) << c.name;
    EXPECT_EQ(text(paths.home_dir()), c.home) << c.name;
  }
}

// ---------- config.json ----------

class ConfigStore : public testing::Test {
 protected:
  // Has to stay the first member: the handle and both paths below are initialised from it, in
  // order of declaration.
  TempDir tmp;
  // Neither folder exists yet, so the tests also cover the creation of the config folder.
  AppHandle app = app_with({{"HOME", (tmp / "home").string()}, {"XDG_CONFIG_HOME", (tmp / "config").string()}});
  fs::path dir = tmp / "config" / "com.quonapp.desktop";
  fs::path file = dir / "config.json";

  // Returns an empty string when the load succeeds, so a row that expects an error fails if
  // defaults come back instead.
  std::string load_error() {
    auto c = quon::commands::load_config_file(app);
    return c ? "" : c.error();
  }
};

TEST_F(ConfigStore, MissingFileGivesDefaultsAndCreatesOnlyTheFolder) {
  auto c = quon::commands::load_config_file(app);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(*c, quon::records::QuonConfig{});
  // Loading has a side effect: it creates the application's folder, though it writes no file
  // there.
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ConfigStore, UnusableFilesAreErrorsNeverDefaults) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string error;
  };
  // The table separates a missing file, which gives defaults, from one that exists but cannot be
  // used. A byte-order mark is not skipped: the parser already stops at column 1.
  const Case cases[] = {
      {"empty file", [&] { write_bytes(file, ""); }, "EOF while parsing a value at line 1 column 0"},
      {"not UTF-8", [&] { write_bytes(file, "{\"gatewayUrl\":\"\xff\"}"); }, "stream did not contain valid UTF-8"},
      {"folder of that name", [&] { fs::create_directories(file); }, kIsDirText},
      {"symbolic link loop",
       [&] {
         // The link's target is its own name, so resolving it never ends and the open fails with
         // ELOOP. The folder has to exist before the link can be placed in it.
         fs::create_directories(dir);
         fs::create_symlink("config.json", file);
       },
       kLoopText},
      {"byte-order mark", [&] { write_bytes(file, "\xEF\xBB\xBF{}"); }, "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    // Every row starts without the folder, so nothing left by the row before, such as a folder or
    // a link named config.json, can affect it.
    fs::remove_all(dir);
    c.prepare();
    EXPECT_EQ(load_error(), c.error) << c.name;
  }
}

TEST_F(ConfigStore, WritesPrettyLayoutThroughTemporaryFile) {
  quon::records::QuonConfig c;
  c.gateway_url = "http://127.0.0.1:8642";
  c.has_auth_token = true;
  c.theme = "dark";
  // Neither saving nor loading checks that this is a URL: the text is written as it stands and the
  // round trip below compares equal.
  c.data_service_url = "not a url";
  ASSERT_TRUE(quon::commands::write_config_file(app, c));
  // The layout is fixed to the byte: two spaces of indent, keys in this order rather than sorted,
  // and no line end after the last brace. An unset lastConnectedAt is written as null, whereas an
  // unset profile has no key.
  EXPECT_EQ(read_bytes(file),
            "{\n"
            "  \"gatewayUrl\": \"http://127.0.0.1:8642\",\n"
            "  \"deviceName\": \"\",\n"
            "  \"displayName\": \"\",\n"
            "  \"hasAuthToken\": true,\n"
            "  \"lastConnectedAt\": null,\n"
            "  \"theme\": \"dark\",\n"
            "  \"dataServiceUrl\": \"not a url\"\n"
            "}");
  // The temporary file is gone once the save has succeeded.
  EXPECT_EQ(entries(dir), std::set<std::string>{"config.json"});
  auto back = quon::commands::load_config_file(app);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);

  c.profile = "sales";
  ASSERT_TRUE(quon::commands::write_config_file(app, c));
  // When set, the profile is the last key.
  EXPECT_TRUE(read_bytes(file).ends_with(",\n  \"profile\": \"sales\"\n}"));
}

TEST_F(ConfigStore, ExtraKeysAreLostAtTheNextSave) {
  // The file lacks lastConnectedAt, theme and dataServiceUrl and still loads, so those keys are
  // optional. A null profile reads as unset, which is why its key disappears on the next save
  // along with the unknown one.
  write_bytes(file,
              R"({"gatewayUrl":"g","deviceName":"d","displayName":"n","hasAuthToken":false,"extra":1,"profile":null})");
  auto c = quon::commands::load_config_file(app);
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(quon::commands::write_config_file(app, *c));
  EXPECT_EQ(read_bytes(file).find("extra"), std::string::npos);
  EXPECT_EQ(read_bytes(file).find("profile"), std::string::npos);
}

TEST_F(ConfigStore, FailedRenameKeepsTargetAndLeavesNoTemporary) {
  // A folder in the way of the rename: the write itself succeeds, the replace fails.
  fs::create_directories(file);
  // The content lets the test see that the obstacle was neither emptied nor replaced.
  write_bytes(file / "keep", "kept");
  quon::records::QuonConfig c;
  c.device_name = "pc";
  auto written = quon::commands::write_config_file(app, c);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), kIsDirText);
  EXPECT_EQ(read_bytes(file / "keep"), "kept");
  // The failed save has removed its own temporary file; just the folder in the way is left.
  EXPECT_EQ(entries(dir), std::set<std::string>{"config.json"});

  fs::remove_all(file);
  // With the obstacle gone the same save succeeds, so the failure left nothing behind that blocks
  // a later one.
  ASSERT_TRUE(quon::commands::write_config_file(app, c));
  EXPECT_EQ(read_bytes(file), quon::commands::config_file_text(c));
}

TEST_F(ConfigStore, FailedRenameLeavesPreviousContent) {
  quon::records::QuonConfig old;
  old.display_name = "old";
  ASSERT_TRUE(quon::commands::write_config_file(app, old));
  quon::records::QuonConfig next;
  next.display_name = "new";
  {
    // Renaming over an immutable file fails with EPERM even for root. The inner scope lifts the
    // lock at its end, which the final save of this test depends on.
    Immutable locked(file);
    // GTEST_SKIP leaves the test at once, so the checks below run just where the lock really
    // holds.
    if (!locked.set()) GTEST_SKIP() << "this file system cannot mark a file immutable";
    auto written = quon::commands::write_config_file(app, next);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Operation not permitted (os error 1)");
    // After the refused replace the file still has the complete old text, and loading it gives the
    // old record.
    EXPECT_EQ(read_bytes(file), quon::commands::config_file_text(old));
    EXPECT_EQ(entries(dir), std::set<std::string>{"config.json"});
    auto loaded = quon::commands::load_config_file(app);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, old);
  }
  ASSERT_TRUE(quon::commands::write_config_file(app, next));
  EXPECT_EQ(read_bytes(file), quon::commands::config_file_text(next));
}

TEST_F(ConfigStore, TemporaryThatCannotBeCreatedLeavesConfigUnchanged) {
  quon::records::QuonConfig old;
  old.display_name = "old";
  ASSERT_TRUE(quon::commands::write_config_file(app, old));
  const std::string before = read_bytes(file);
  quon::records::QuonConfig next;
  next.display_name = "new";
  // An immutable folder accepts no new entries, so this save fails one step earlier than in the
  // test above, when the temporary is created. The flag does not stop writes to files already in
  // the folder, so the error also shows that the config is not overwritten in place.
  Immutable locked(dir);
  if (!locked.set()) GTEST_SKIP() << "this file system cannot mark a folder immutable";
  auto written = quon::commands::write_config_file(app, next);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Operation not permitted (os error 1)");
  EXPECT_EQ(read_bytes(file), before);
  EXPECT_EQ(entries(dir), std::set<std::string>{"config.json"});
}

TEST(ConfigPath, FolderErrorsAndUnknownPath) {
  TempDir tmp;
  // A plain file stands where the config base folder should be, so the application's folder cannot
  // be created beneath it.
  write_bytes(tmp / "plain", "");
  auto blocked = app_with({{"HOME", tmp.path().string()}, {"XDG_CONFIG_HOME", (tmp / "plain").string()}});
  // Loading fails here too, because it tries to create the folder before it looks for the file.
  EXPECT_EQ(quon::commands::load_config_file(blocked).error(), kNotDirText);
  EXPECT_EQ(quon::commands::write_config_file(blocked, {}).error(), kNotDirText);

  auto homeless = app_with({{"HOME", ""}});
  EXPECT_EQ(quon::commands::load_config_file(homeless).error(), "unknown path");
  EXPECT_EQ(quon::commands::write_config_file(homeless, {}).error(), "unknown path");
}

// ---------- pairing.json ----------

class PairingStore : public testing::Test {
 protected:
  TempDir tmp;
  // The folder "q" is not created here; the first save has to make it.
  fs::path file = tmp / "q" / "pairing.json";
};

TEST_F(PairingStore, WritesCompactSortedFileReadableByOwnerOnly) {
  // The initialisers go in the order URL, session token, profile, but the file sorts its keys, so
  // the third value appears second in the text.
  ASSERT_TRUE(quon::commands::write_pairing_file(file, {"http://127.0.0.1:8642", "secret", "default"}));
  EXPECT_EQ(read_bytes(file),
            R"({"gateway_url":"http://127.0.0.1:8642","profile":"default","session_token":"secret"})");
  // The file holds a session token, hence no access for group and others.
  EXPECT_EQ(mode_of(file), 0600u);

  // A file left readable by others from before is narrowed on the next save.
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(quon::commands::write_pairing_file(file, {"", "", "p"}));
  EXPECT_EQ(mode_of(file), 0600u);
  // Empty strings are written as empty strings; their keys are not dropped.
  EXPECT_EQ(read_bytes(file), R"({"gateway_url":"","profile":"p","session_token":""})");
}

TEST_F(PairingStore, FailedSaveKeepsThePreviousPairing) {
  ASSERT_TRUE(quon::commands::write_pairing_file(file, {"http://127.0.0.1:8642", "kept", "default"}));
  const std::string before = read_bytes(file);
  // The lock outlasts the checks and is lifted when the test body returns.
  Immutable locked(file);
  if (!locked.set()) GTEST_SKIP() << "this file system cannot mark a file immutable";
  auto written = quon::commands::write_pairing_file(file, {"http://127.0.0.1:8642", "lost", "default"});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Operation not permitted (os error 1)");
  EXPECT_EQ(read_bytes(file), before);
  EXPECT_EQ(entries(file.parent_path()), std::set<std::string>{"pairing.json"});
}

TEST_F(PairingStore, MissingFileIsNoneAndClearingItCreatesNothing) {
  auto loaded = quon::commands::read_pairing_file(file);
  ASSERT_TRUE(loaded) << loaded.error();
  // Two layers: the outer result says that reading did not fail, the inner optional that there is
  // no pairing.
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(quon::commands::remove_file_if_exists(file));
  // Neither the read nor the clear may create the parent folder as a by-product.
  EXPECT_FALSE(fs::exists(tmp / "q"));
}

TEST_F(PairingStore, ClearRemovesTheFile) {
  write_bytes(file, "{}");
  ASSERT_TRUE(quon::commands::remove_file_if_exists(file));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(PairingStore, FolderNamedPairingJsonFailsToLoadAndToClear) {
  fs::create_directories(file);
  EXPECT_EQ(quon::commands::read_pairing_file(file).error(), kIsDirText);
  // Clearing refuses a folder of that name instead of deleting it.
  EXPECT_EQ(quon::commands::remove_file_if_exists(file).error(), kIsDirText);
  EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(PairingStore, UnreadableIsAnErrorAndPathThroughAFileIsMissing) {
  fs::create_directories(file.parent_path());
  fs::create_symlink("pairing.json", file);
  EXPECT_EQ(quon::commands::read_pairing_file(file).error(), kLoopText);
  // Plain unlinking would remove the link without following it; this error shows that clearing
  // resolves the path first.
  EXPECT_EQ(quon::commands::remove_file_if_exists(file).error(), kLoopText);

  write_bytes(tmp / "plain", "");
  // The parent is a plain file, so nothing can exist at this path. Here that counts as missing,
  // while config.json reports it as an error because its folder has to be created.
  auto through_file = quon::commands::read_pairing_file(tmp / "plain" / "pairing.json");
  ASSERT_TRUE(through_file) << through_file.error();
  EXPECT_FALSE(through_file->has_value());
}

TEST_F(PairingStore, ReaderErrorsCarryPositions) {
  write_bytes(file, R"({"gatewayUrl":"a","gateway_url":"b"})");
  // Both spellings name the same field. Column 31 is the closing quote of the second key: the
  // brace, the first key, its colon, its value and the comma fill columns 1 to 18, and
  // "gateway_url" with its quotes takes 19 to 31.
  EXPECT_EQ(quon::commands::read_pairing_file(file).error(), "duplicate field `gatewayUrl` at line 1 column 31");
  write_bytes(file, "\xC0");
  EXPECT_EQ(quon::commands::read_pairing_file(file).error(), "stream did not contain valid UTF-8");
}

// ---------- serve.json and active_profile ----------

class ServeStateReading : public testing::Test {
 protected:
  TempDir tmp;
  fs::path home = tmp / "quon";
  AppHandle app = app_with({{"HOME", tmp.path().string()}, {"QUON_HOME", home.string()}});

  // Snake-case keys on input; the answers use the camel-case names.
  static constexpr const char* kMinimal = R"({"token":"t","bind_host":"127.0.0.1","korvel_port":1,"data_port":2})";

  // Flattens the three possible results, an error, no file, or a state, into one text that a table
  // can compare.
  std::string outcome() {
    auto s = quon::commands::read_serve_state(app);
    if (!s) return "error: " + s.error();
    if (!*s) return "none";
    return quon::json::to_text(**s);
  }
};

TEST_F(ServeStateReading, NoServeFileIsNoneWhateverActiveProfileSays) {
  // A profile alone does not make a state: without serve.json the answer stays "none".
  write_bytes(home / "active_profile", "sales");
  EXPECT_EQ(outcome(), "none");
}

TEST_F(ServeStateReading, MinimalFileGivesAllTenKeys) {
  write_bytes(home / "serve.json", kMinimal);
  // The four keys given are followed by the six optional ones as null, so a reader finds the same
  // ten keys whatever the file held.
  EXPECT_EQ(
      outcome(),
      R"({"token":"t","bindHost":"127.0.0.1","korvelPort":1,"dataPort":2,"quonBin":null,"installForm":null,"installRoot":null,"cliVersion":null,"minClientVersion":null,"profile":null})");
}

struct ProfileCase {
  std::string name;
  std::optional<std::string> active_profile;  // none: no file
  // JSON text as it appears in the answer, so a name has its quotes and no profile is the word
  // null.
  std::string profile_json;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

// The shared fixture is not parameterised, so the parameter interface is added here beside it.
class ActiveProfile : public ServeStateReading, public testing::WithParamInterface<ProfileCase> {};

TEST_P(ActiveProfile, ReplacesTheProfileOfServeJson) {
  // The "from-serve" profile must not show up in any row. Even without an active_profile file the
  // answer is null, not this value.
  write_bytes(home / "serve.json",
              R"({"token":"t","bindHost":"h","korvelPort":1,"dataPort":2,"profile":"from-serve"})");
  if (GetParam().active_profile) write_bytes(home / "active_profile", *GetParam().active_profile);
  std::string text = outcome();
  // The profile is the last key, so comparing the end of the text is enough.
  EXPECT_TRUE(text.ends_with("\"profile\":" + GetParam().profile_json + "}")) << text;
}

// White space beyond ASCII is trimmed from both ends too, but a byte-order mark does not count as
// white space and stays part of the name. Invalid UTF-8 gives no profile and leaves the rest of
// the state readable.
INSTANTIATE_TEST_SUITE_P(
    Table, ActiveProfile,
    testing::Values(ProfileCase{"NoFile", std::nullopt, "null"},
                    ProfileCase{"TrimmedOfSpacesAndLineEnd", "  sales\r\n", "\"sales\""},
                    ProfileCase{"OnlyWhiteSpace", " \t\r\n\v\f", "null"}, ProfileCase{"EmptyFile", "", "null"},
                    ProfileCase{"UnicodeWhiteSpaceTrimmed", "\xE3\x80\x80sales\xC2\xA0\xC2\x85", "\"sales\""},
                    ProfileCase{"InnerSpaceKept", " a b ", "\"a b\""},
                    ProfileCase{"ByteOrderMarkKept", "\xEF\xBB\xBFsales\n", "\"\xEF\xBB\xBFsales\""},
                    ProfileCase{"NotUtf8IsNoProfile", "sa\xFFles", "null"}),
    [](const testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

TEST_F(ServeStateReading, UnreadableServeFileIsAnErrorNotNone) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string outcome;
  };
  // In the row with both key forms, column 27 is the closing quote of "bind_host". When the home
  // itself is a plain file, the path leads through a file and counts as missing, so the outcome is
  // "none".
  const Case cases[] = {
      {"folder of that name", [&] { fs::create_directories(home / "serve.json"); },
       std::string("error: ") + kIsDirText},
      {"symbolic link loop",
       [&] {
         fs::create_directories(home);
         fs::create_symlink("serve.json", home / "serve.json");
       },
       std::string("error: ") + kLoopText},
      {"not UTF-8", [&] { write_bytes(home / "serve.json", "\xFE"); }, "error: stream did not contain valid UTF-8"},
      {"empty", [&] { write_bytes(home / "serve.json", ""); }, "error: EOF while parsing a value at line 1 column 0"},
      {"both key forms", [&] { write_bytes(home / "serve.json", R"({"bindHost":"a","bind_host":"b"})"); },
       "error: duplicate field `bindHost` at line 1 column 27"},
      {"home is a plain file", [&] { write_bytes(home, "x"); }, "none"},
  };
  for (const auto& c : cases) {
    // Works for both shapes the rows leave behind, a folder tree or a plain file named like the
    // home.
    fs::remove_all(home);
    c.prepare();
    EXPECT_EQ(outcome(), c.outcome) << c.name;
  }
}

TEST(ServeStatePath, UnknownHomeIsTheError) {
  // QUON_HOME is set and would do, but the unresolvable HOME is reported first.
  auto s = quon::commands::read_serve_state(app_with({{"HOME", ""}, {"QUON_HOME", "/tmp"}}));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "unknown path");
}

// ---------- install_role.json ----------

class InstallRoleStore : public testing::Test {
 protected:
  TempDir tmp;
  // Two missing levels, so a save has to create the parents as well as the home.
  fs::path home = tmp / "a" / "b";
  fs::path file = home / "install_role.json";
  AppHandle app = app_with({{"HOME", tmp.path().string()}, {"QUON_HOME", home.string()}});

  // A missing record comes out as the text "null", the same as a file holding a literal null.
  std::string outcome() {
    auto r = quon::commands::load_install_role_file(app);
    if (!r) return "error: " + r.error();
    return quon::records::install_role_record_value(*r);
  }
};

TEST_F(InstallRoleStore, SaveCreatesHomeAndWritesFourLines) {
  ASSERT_TRUE(quon::commands::save_install_role_file(app, {quon::records::DeploymentRole::desktop, "t1"}));
  // The second save replaces the first record completely; nothing of "t1" remains.
  ASSERT_TRUE(quon::commands::save_install_role_file(app, {quon::records::DeploymentRole::controller, "t2"}));
  EXPECT_EQ(read_bytes(file), "{\n  \"role\": \"controller\",\n  \"chosenAt\": \"t2\"\n}");
  EXPECT_EQ(outcome(), R"({"role":"controller","chosenAt":"t2"})");
}

TEST_F(InstallRoleStore, LoadAnswers) {
  struct Case {
    std::string name;
    std::optional<std::string> content;
    std::string outcome;
  };
  // Parse errors carry a prefix with the path, while a failure to read the file as text is passed
  // on bare. In the row with "Desktop", column 17 is the closing quote of that value: the brace,
  // the key and the colon fill columns 1 to 8, and the quoted word takes 9 to 17.
  const Case cases[] = {
      {"no file", std::nullopt, "null"},
      {"literal null", "null", "null"},
      {"extra key dropped", R"({"role":"desktop","chosenAt":"x","extra":true})",
       R"({"role":"desktop","chosenAt":"x"})"},
      {"empty object", "{}",
       "error: 角色记录解析失败（" + file.string() + "）：missing field `role` at line 1 column 2"},
      {"role not lower case", R"({"role":"Desktop","chosenAt":"x"})",
       "error: 角色记录解析失败（" + file.string() +
           "）：unknown variant `Desktop`, expected `controller` or `desktop` at line 1 column 17"},
      {"not UTF-8", "\xFF", "error: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    fs::remove_all(tmp / "a");
    if (c.content) write_bytes(file, *c.content);
    EXPECT_EQ(outcome(), c.outcome) << c.name;
  }
}

TEST_F(InstallRoleStore, WriteFailuresNameThePath) {
  // A folder under the file's own name lets the home exist while the replacement fails.
  fs::create_directories(file);
  auto written = quon::commands::save_install_role_file(app, {quon::records::DeploymentRole::desktop, "t"});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "角色记录落盘失败（" + file.string() + "）：" + kIsDirText);
  // The same obstacle met while loading gives the system's text without the path.
  EXPECT_EQ(outcome(), std::string("error: ") + kIsDirText);

  // A home that cannot be created: the system's text without prefix.
  fs::remove_all(tmp / "a");
  // "a" is now a plain file, so the home "a/b" cannot be made and the save ends before it reaches
  // the record file.
  write_bytes(tmp / "a", "plain");
  written = quon::commands::save_install_role_file(app, {quon::records::DeploymentRole::desktop, "t"});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), kNotDirText);
}

}  // namespace
