// The page's secure-storage calls, sent through the plug-in's command rows as the page sends them.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "framework/invocation.hpp"
#include "json/text_reader.hpp"
#include "testing/temp_dir.hpp"
#include "vault/secure_storage_plugin.hpp"

namespace fs = std::filesystem;
using namespace quon;

namespace {

// Outcome of one command: with ok set, json holds the result; otherwise it holds the error text as
// a JSON string.
struct Reply {
  bool ok;
  std::string json;
};

// The plug-in is installed process-wide, so SetUp puts a new one in place for each test and
// TearDown takes it out again. All paths lie under a temporary directory, and roaming (snapshot)
// and local (salt) are kept apart inside it.
class SecureStorageCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { new_run(); }
  void TearDown() override { vault::install_secure_storage_plugin(nullptr); }

  // A program start: a fresh plug-in over the same salt file.
  void new_run() {
    // Replacing the plug-in drops whatever the old one held in memory, so a later read can only
    // find what was saved to disk. The minimal key derivation limits keep repeated opens quick.
    vault::install_secure_storage_plugin(std::make_shared<vault::SecureStoragePlugin>(
        snapshot(), dir_ / "local" / "salt.txt", vault::minimal_kdf_limits()));
  }

  // Finds the row with the given name, dispatches an invocation to it and blocks until the
  // responder has delivered the answer. The arguments are taken by value because the invocation
  // consumes them, which lets callers reuse one args object for several calls.
  Reply call(std::string_view command, json::Json args) {
    framework::AppHandle app(std::make_shared<framework::AppHandle::Parts>(
        framework::AppHandle::Parts{{"Quon Desktop", "0.5.2", "com.quonapp.desktop"},
                                    framework::Environment::fixed({}),
                                    framework::PathResolver("com.quonapp.desktop", framework::PathResolver::Bases{}),
                                    runtime_,
                                    nullptr}));
    for (const auto& row : vault::secure_storage_command_rows()) {
      if (row.name != command) continue;
      // The future makes the call synchronous even if the row answers from another thread. A
      // command that never answers would hang here, and one that answers twice would make
      // set_value throw.
      std::promise<framework::Answer> answered;
      auto answer = answered.get_future();
      framework::Invocation invocation{std::string(command), std::move(args), app, "main",
                                       framework::Responder([&](framework::Answer a) { answered.set_value(a); })};
      row.dispatch(std::move(invocation), row);
      auto a = answer.get();
      return {a.ok, a.json};
    }
    // Without this recorded failure a misspelled command name would look like an ordinary refusal,
    // and tests that expect an error could pass for the wrong reason.
    ADD_FAILURE() << "no command " << command;
    return {false, ""};
  }

  std::string snapshot() const { return (dir_ / "roaming" / "quon-desktop.hold").string(); }

  // Initialize has to come first, since the client is created inside the opened snapshot. If it is
  // refused, that reply is returned as it is, so the caller sees the real cause and not a
  // follow-up error.
  Reply open(const std::string& password = "quon-desktop-vault-v1") {
    auto opened = call("initialize", {{"snapshotPath", snapshot()}, {"password", password}});
    if (!opened.ok) return opened;
    return call("create_client", {{"snapshotPath", snapshot()}, {"client", "quon-desktop"}});
  }

  // Arguments common to the record commands; callers that save add "value" themselves.
  json::Json record(const std::string& key) {
    return {{"snapshotPath", snapshot()}, {"client", "quon-desktop"}, {"key", key}};
  }

  quon::testing::TempDir temp_{"secure-storage-commands-"};
  // Must stay below temp_: members are initialised in declaration order, and this one reads
  // temp_.path().
  const fs::path dir_ = temp_.path();
  std::shared_ptr<framework::Runtime> runtime_ = std::make_shared<framework::Runtime>();
};

TEST_F(SecureStorageCommandsTest, WhatThePageStoresIsThereInTheNextRun) {
  ASSERT_TRUE(open().ok);
  auto args = record("data_service_credentials");
  // The bytes include both ends of the range, 0 and 255, and 34, which is a double quote in ASCII,
  // so handling the value as text would show.
  args["value"] = json::Json::array({123, 34, 0, 255});
  EXPECT_EQ(call("save_store_record", args).json, "null");
  args = record("auth_token");
  args["value"] = json::Json::array({116, 111, 107});
  ASSERT_TRUE(call("save_store_record", args).ok);
  ASSERT_TRUE(call("save", {{"snapshotPath", snapshot()}}).ok);

  new_run();
  ASSERT_TRUE(open().ok);
  EXPECT_EQ(call("get_store_record", record("data_service_credentials")).json, "[123,34,0,255]");
  // This key was never stored: a missing record answers null and is not an error.
  EXPECT_EQ(call("get_store_record", record("data_service_token")).json, "null");
  ASSERT_TRUE(call("load_client", {{"snapshotPath", snapshot()}, {"client", "quon-desktop"}}).ok);

  ASSERT_TRUE(call("remove_store_record", record("auth_token")).ok);
  // Saving before the next run makes the null below a check of the file; without it the removal
  // would exist only in the old plug-in's memory.
  ASSERT_TRUE(call("save", {{"snapshotPath", snapshot()}}).ok);
  new_run();
  ASSERT_TRUE(open().ok);
  EXPECT_EQ(call("get_store_record", record("auth_token")).json, "null");
}

TEST_F(SecureStorageCommandsTest, FailuresAnswerWithClearTexts) {
  struct Case {
    std::string name;
    std::string command;
    json::Json args;
    std::string error_part;
  };
  // Works on its own copy of args, so calls can be nested to add several keys, as the lifetime
  // case does with "value" and then "lifetime".
  auto with = [&](json::Json args, const std::string& key, json::Json value) {
    args[key] = std::move(value);
    return args;
  };
  ASSERT_TRUE(open().ok);
  const std::vector<Case> cases = {
      {"value not an array", "save_store_record", with(record("k"), "value", "text"),
       "invalid args `value` for command `save_store_record`: invalid type: expected a sequence of bytes"},
      {"value out of byte range", "save_store_record", with(record("k"), "value", json::Json::array({1, 256})),
       "expected a byte (0 to 255) at index 1"},
      {"negative byte", "save_store_record", with(record("k"), "value", json::Json::array({-1})),
       "expected a byte (0 to 255) at index 0"},
      {"lifetime", "save_store_record",
       with(with(record("k"), "value", json::Json::array({1})), "lifetime", {{"secs", 5}, {"nanos", 0}}),
       "record lifetimes are not supported"},
      {"missing key",
       "get_store_record",
       {{"snapshotPath", snapshot()}, {"client", "quon-desktop"}},
       "invalid args `key` for command `get_store_record`: command get_store_record missing required key key"},
      {"unknown client",
       "get_store_record",
       {{"snapshotPath", snapshot()}, {"client", "other"}, {"key", "k"}},
       "client other does not exist"},
      {"another password for the open snapshot",
       "initialize",
       {{"snapshotPath", snapshot()}, {"password", "x"}},
       "already open with another password"},
      {"save_secret", "save_secret", json::Json::object(), "save_secret is not supported"},
      {"execute_procedure", "execute_procedure", json::Json::object(), "execute_procedure is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = call(c.command, c.args);
    ASSERT_FALSE(reply.ok);
    // The error is decoded from JSON first, so the search runs on the plain text without quotes or
    // escapes.
    auto text = json::parse_json(reply.json).value().get<std::string>();
    EXPECT_NE(text.find(c.error_part), std::string::npos) << text;
  }
}

// The page names the snapshot in every call: only the plug-in's own is kept, nothing is written
// at any other path.
TEST_F(SecureStorageCommandsTest, OnlyItsOwnSnapshotPathIsServed) {
  // Paths that are near misses: a sibling file, one whose ".." parts lead out of roaming to the
  // directory above, that same place written directly, a bare relative name, a path below the
  // snapshot file, and an empty one.
  const std::string elsewhere[] = {
      (dir_ / "roaming" / "other.hold").string(),
      (dir_ / "roaming" / "sub" / ".." / ".." / "quon-desktop.hold").string(),
      (dir_ / "quon-desktop.hold").string(),
      "quon-desktop.hold",
      (dir_ / "roaming" / "quon-desktop.hold" / "x").string(),
      "",
  };
  for (const auto& path : elsewhere) {
    SCOPED_TRACE(path);
    auto with_path = [&](json::Json args) {
      args["snapshotPath"] = path;
      return args;
    };
    // Apart from the path the arguments are well formed, with the usual password and client. No
    // client exists yet, so the expected text also shows that the path is checked before any
    // client lookup.
    const std::pair<std::string_view, json::Json> calls[] = {
        {"initialize", with_path({{"password", "quon-desktop-vault-v1"}})},
        {"create_client", with_path({{"client", "quon-desktop"}})},
        {"load_client", with_path({{"client", "quon-desktop"}})},
        {"save_store_record", with_path({{"client", "quon-desktop"}, {"key", "k"}, {"value", json::Json::array({1})}})},
        {"get_store_record", with_path({{"client", "quon-desktop"}, {"key", "k"}})},
        {"remove_store_record", with_path({{"client", "quon-desktop"}, {"key", "k"}})},
        {"save", with_path(json::Json::object())},
    };
    for (const auto& [command, args] : calls) {
      auto reply = call(command, args);
      EXPECT_FALSE(reply.ok) << command;
      EXPECT_NE(reply.json.find("is refused: the secure store keeps its snapshot at " + snapshot()), std::string::npos)
          << command << ": " << reply.json;
    }
  }
  std::vector<std::string> written;
  // The iterator lists directories as well as files, so even an empty roaming or local folder left
  // by a refused call would fail the test.
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) written.push_back(entry.path().string());
  EXPECT_EQ(written, std::vector<std::string>{}) << "nothing is written anywhere";

  // The same path written another way is the plug-in's own.
  auto own = (dir_ / "roaming" / "." / "quon-desktop.hold").string();
  EXPECT_TRUE(call("initialize", {{"snapshotPath", own}, {"password", "quon-desktop-vault-v1"}}).ok);
  EXPECT_TRUE(call("create_client", {{"snapshotPath", snapshot()}, {"client", "quon-desktop"}}).ok);
  EXPECT_TRUE(call("save", {{"snapshotPath", own}}).ok);
  EXPECT_TRUE(fs::exists(snapshot()));
}

TEST_F(SecureStorageCommandsTest, AWrongPasswordInALaterRunLeavesTheSnapshotAlone) {
  ASSERT_TRUE(open().ok);
  auto args = record("auth_token");
  args["value"] = json::Json::array({1, 2, 3});
  ASSERT_TRUE(call("save_store_record", args).ok);
  ASSERT_TRUE(call("save", {{"snapshotPath", snapshot()}}).ok);
  auto size_before = fs::file_size(snapshot());

  new_run();
  auto refused = open("not-the-vault-password");
  ASSERT_FALSE(refused.ok);
  EXPECT_NE(refused.json.find("the vault password is wrong"), std::string::npos) << refused.json;
  // The refused initialize must leave nothing open that save could write over the good snapshot.
  EXPECT_FALSE(call("save", {{"snapshotPath", snapshot()}}).ok);
  EXPECT_EQ(fs::file_size(snapshot()), size_before);

  // There is no new_run() here: a wrong password must not block the right one later in the same
  // run. Reading the record back also proves the content, which the size check alone does not.
  ASSERT_TRUE(open().ok);
  EXPECT_EQ(call("get_store_record", record("auth_token")).json, "[1,2,3]");
}

TEST_F(SecureStorageCommandsTest, WithoutThePlugInEveryCommandSaysSo) {
  // Undoes the install done by SetUp. The command rows are still found, so the refusal has to come
  // from the command itself.
  vault::install_secure_storage_plugin(nullptr);
  auto reply = call("initialize", {{"snapshotPath", snapshot()}, {"password", "pw"}});
  ASSERT_FALSE(reply.ok);
  EXPECT_NE(reply.json.find("the secure-storage plug-in is not registered"), std::string::npos);
}

TEST(SecureStorageSaltPathTest, TheSaltLivesInTheAppLocalDataDirectory) {
  framework::PathResolver::Bases bases;
  bases.data = "/home/u/.local/share";
  framework::PathResolver paths("com.quonapp.desktop", bases);
  EXPECT_EQ(vault::secure_storage_salt_path(paths).value(), "/home/u/.local/share/com.quonapp.desktop/salt.txt");
  EXPECT_EQ(vault::secure_storage_snapshot_path(paths).value(),
            "/home/u/.local/share/com.quonapp.desktop/quon-desktop.hold");
  // With empty bases there is no data directory to build on, so the result is an error and not a
  // relative path.
  EXPECT_EQ(vault::secure_storage_salt_path(framework::PathResolver("x", framework::PathResolver::Bases{})).error(),
            "could not resolve app local data dir");
}

}  // namespace
