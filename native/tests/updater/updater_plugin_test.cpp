// The updater plug-in as the page drives it: check, download with a progress channel, install,
// release of the handle, restart.

#include "updater/updater_plugin.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "fixtures.hpp"
#include "json/text_reader.hpp"
#include "testing/wait.hpp"

namespace fs = std::filesystem;
using namespace quon;
using namespace quon::updater;
using namespace quon::updater::testing;

namespace {

// Each test gets its own folder, keys and server, and a program file holding "old". The plug-in is
// given that file as the running program, so it is also the file an install replaces.
class UpdaterPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    release_ = random_bytes(200 * 1024);
    server_.serve("/quon-desktop-0.6.0", release_);
    serve_manifest("0.6.0");
    program_ = dir_.path() / "quon-desktop";
    write_file(program_, {'o', 'l', 'd'});
    fs::permissions(program_, fs::perms(0755));
  }

  // Serves the manifest anew under the same path, replacing the one from SetUp. The download URL
  // stays the same whatever the version, but the signature names the version given.
  void serve_manifest(const std::string& version) {
    server_.serve_text("/latest.json", json::Json{{"version", version},
                                                  {"notes", "What is new"},
                                                  {"platforms",
                                                   {{"linux-amd64",
                                                     {{"url", server_.url("/quon-desktop-0.6.0")},
                                                      {"signature", keys_.sign_release(release_, version)}}}}}}
                                           .dump());
  }

  // Copies settings_ and test_endpoints_ as they are now, so a test that changes them has to do so
  // before this call. The key is filled in here because it is generated for each test.
  std::shared_ptr<UpdaterPlugin> plugin(framework::LaunchInfo launch = {}) {
    UpdaterSettings settings = settings_;
    settings.pubkey = keys_.pubkey_setting();
    if (launch.executable.empty()) launch = {program_, {program_.string()}};
    // The exit callback only records the code. Really ending the process would end the test run
    // with it.
    return std::make_shared<UpdaterPlugin>(
        UpdaterPlugin::Options{settings, launch, [this](int code) { exit_codes_.push_back(code); },
                               std::make_shared<LocalUpdateHandles>(), test_endpoints_});
  }

  // Names the server through the environment variable, in a fixed environment that leaves the one
  // of the test process alone.
  framework::AppHandle app(std::string endpoints = "") {
    if (endpoints.empty()) endpoints = server_.url("/latest.json");
    return framework::AppHandle(std::make_shared<framework::AppHandle::Parts>(
        framework::AppHandle::Parts{{"Quon Desktop", "0.5.2", "com.quonapp.desktop"},
                                    framework::Environment::fixed({{"QUON_UPDATER_ENDPOINTS", endpoints}}),
                                    framework::PathResolver("com.quonapp.desktop", framework::PathResolver::Bases{}),
                                    std::make_shared<framework::Runtime>(),
                                    nullptr}));
  }

  // Reads the answer without checking it, so it is meant for calls that have succeeded.
  static json::Json parsed(const UpdaterPlugin::Answer& answer) { return json::parse_json(answer->text).value(); }

  // Must be declared before keys_, whose initializer uses its path; members are built in the order
  // of declaration.
  TempDir dir_{"updater-plugin-"};
  MinisignKeys keys_{dir_.path() / "keys"};
  ReleaseServer server_;
  std::vector<std::uint8_t> release_;
  fs::path program_;
  std::vector<int> exit_codes_;
  UpdaterSettings settings_ = app_updater_settings();
  bool test_endpoints_ = true;
};

// Follows one handle through its life: the check hands out rid, and download, install and close
// all refer to the update by that number.
TEST_F(UpdaterPluginTest, CheckDownloadInstallAsThePageDoes) {
  auto updater = plugin();
  auto found = updater->check(app());
  ASSERT_TRUE(found.has_value()) << found.error();
  auto info = parsed(found);
  EXPECT_EQ(info["version"], "0.6.0");
  EXPECT_EQ(info["currentVersion"], "0.5.2");
  EXPECT_EQ(info["body"], "What is new");
  // The manifest served here has no date, and the page gets an explicit null for it.
  EXPECT_TRUE(info["date"].is_null());
  const auto rid = info["rid"].get<std::uint32_t>();

  std::vector<json::Json> messages;
  auto downloaded =
      updater->download(app(), rid, [&](std::string m) { messages.push_back(json::parse_json(m).value()); });
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(), (json::Json{{"event", "Started"}, {"data", {{"contentLength", release_.size()}}}}));
  EXPECT_EQ(messages.back(), (json::Json{{"event", "Finished"}}));
  std::size_t total = 0;
  // The chunk lengths between the first and the last message have to add up to the contentLength
  // that was announced.
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["event"], "Progress");
    total += messages[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, release_.size());
  EXPECT_EQ(read_file(program_), std::vector<std::uint8_t>({'o', 'l', 'd'}));  // nothing replaced before install

  ASSERT_TRUE(updater->install(app(), rid).has_value());
  EXPECT_EQ(read_file(program_), release_);
  EXPECT_TRUE(updater->close(rid).has_value());
}

TEST_F(UpdaterPluginTest, HandlesAndOrderAreChecked) {
  auto updater = plugin();
  // Two checks of the same release give two handles, each closed on its own.
  const auto rid = parsed(updater->check(app()))["rid"].get<std::uint32_t>();
  const auto second = parsed(updater->check(app()))["rid"].get<std::uint32_t>();
  EXPECT_NE(rid, second);

  // A handle from the check alone is not enough to install; the download has to come first.
  EXPECT_EQ(updater->install(app(), rid).error(), "the update has not been downloaded");
  EXPECT_EQ(updater->download(app(), 999, nullptr).error(), "no open update has the handle 999");
  // A closed handle is treated like one that never existed: closing again and downloading both
  // give the same message as 999 did.
  ASSERT_TRUE(updater->close(rid).has_value());
  EXPECT_EQ(updater->close(rid).error(), "no open update has the handle " + std::to_string(rid));
  EXPECT_EQ(updater->download(app(), rid, nullptr).error(), "no open update has the handle " + std::to_string(rid));
  EXPECT_EQ(read_file(program_), std::vector<std::uint8_t>({'o', 'l', 'd'}));
}

TEST_F(UpdaterPluginTest, NoNewerReleaseAnswersNull) {
  serve_manifest("0.5.2");
  auto answer = plugin()->check(app());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Having no update is a success whose text is JSON null, so the page can tell it from a failed
  // check.
  EXPECT_EQ(answer->text, "null");
}

TEST_F(UpdaterPluginTest, EndpointsOutsideThisMachineCannotBeInjected) {
  // The override is allowed here, since test_endpoints_ is true; it is refused for its address.
  auto answer = plugin()->check(app("https://updates.example.com/latest.json"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().find("may only name loopback addresses"), std::string::npos);
}

// Outside --automation the variable is never read: the check goes to the configured endpoint
// (here one where nothing answers) and never to the server the variable names.
TEST_F(UpdaterPluginTest, TheEndpointDoorIsClosedWithoutAutomation) {
  // Both members are set before plugin() copies them. The port is closed, so the check has to
  // fail, and the error shows which address was tried.
  settings_.endpoints = {"http://127.0.0.1:" + std::to_string(unused_loopback_port()) + "/latest.json"};
  test_endpoints_ = false;
  auto answer = plugin()->check(app());
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().find(settings_.endpoints[0]), std::string::npos) << answer.error();
  // app() still names the working server in the variable. Had it been read, the check would have
  // succeeded or its address would appear here.
  EXPECT_EQ(answer.error().find(server_.url("/latest.json")), std::string::npos) << answer.error();
}

TEST_F(UpdaterPluginTest, RestartStartsTheProgramAgainThenEndsThisProcess) {
  // The started program writes its marker beside the target and renames it into place, so the
  // marker exists only once it is whole.
  const auto marker = dir_.path() / "restarted";
  const auto partial = dir_.path() / "restarted.partial";
  // A shell command takes the place of the program, so the restart leaves a trace that the test
  // can see.
  auto updater =
      plugin({"/bin/sh",
              {"sh", "-c",
               "echo again > '" + partial.string() + "' && mv '" + partial.string() + "' '" + marker.string() + "'"}});
  // Returns while the new process may still be running, hence the wait for the marker below.
  ASSERT_TRUE(updater->restart().has_value());
  EXPECT_EQ(exit_codes_, std::vector<int>{0});
  ASSERT_TRUE(quon::testing::wait_until(std::chrono::seconds(30), [&] { return fs::exists(marker); }))
      << "the restarted program never wrote its marker";
  EXPECT_EQ(read_text(marker), "again\n");

  // If the new program cannot be started, the exit callback must not run, or the user would be
  // left with no program at all. The list is cleared first because both plug-ins report to it.
  auto broken = plugin({dir_.path() / "missing-program", {"missing-program"}});
  exit_codes_.clear();
  EXPECT_FALSE(broken->restart().has_value());
  EXPECT_TRUE(exit_codes_.empty());
}

}  // namespace
