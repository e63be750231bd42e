// The updater against a release server on loopback, with signatures made by the minisign tool.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.hpp"
#include "updater/update_signature.hpp"
#include "updater/updater.hpp"

namespace fs = std::filesystem;
using namespace quon::updater;
using namespace quon::updater::testing;

namespace {

// Keys, release bytes and server are made once for the suite, while the program file is put back
// before each test. A test chooses what is offered by serving its own /latest.json, so it must do
// that before it calls check_for_update.
class UpdaterLoopbackTest : public ::testing::Test {
 protected:
  // Making keys starts the external minisign tool, so it is done once here. The folder comes first
  // because both key pairs are written below it.
  static void SetUpTestSuite() {
    dir_ = new TempDir("updater-loopback-");
    keys_ = new MinisignKeys(dir_->path() / "keys");
    other_keys_ = new MinisignKeys(dir_->path() / "other-keys");
    release_ = random_bytes(300 * 1024);
    server_ = new ReleaseServer();
    server_->serve("/release.bin", release_);
    // Backs the case of a download that is cut short.
    server_->serve_broken("/broken.bin", release_);
  }
  // Takes things down in the reverse order of their creation, so the folder outlives the keys
  // stored in it.
  static void TearDownTestSuite() {
    delete server_;
    delete other_keys_;
    delete keys_;
    delete dir_;
  }

  void SetUp() override {
    bin_ = dir_->path() / "bin";
    // Clears what the test before installed or left behind; otherwise leftovers() would report
    // files of another test.
    fs::remove_all(bin_);
    fs::create_directories(bin_);
    program_ = bin_ / "quon-desktop";
    write_file(program_, old_program_);
    // The good-release test expects this mode again after the install, so the new file has to end
    // up executable too.
    fs::permissions(program_, fs::perms(0755));
  }

  // Plays a running 0.5.2 on linux-amd64 that accepts signatures of keys_ only. Each call builds a
  // new context, so a test can change its copy, as the endpoint test does.
  UpdaterContext context() const {
    UpdaterContext c;
    c.endpoints = {server_->url("/latest.json")};
    c.verify_signature = signature_check_for(keys_->pubkey_setting()).value();
    c.current_version = "0.5.2";
    c.platform_key = "linux-amd64";
    c.executable = program_;
    return c;
  }

  // Without a signature the field is left out altogether, which is how the unsigned case is made.
  // The path is turned into a full URL on the loopback server.
  static std::string manifest(const std::string& version, const std::string& path,
                              const std::optional<std::string>& signature) {
    quon::json::Json platform{{"url", server_->url(path)}};
    if (signature) platform["signature"] = *signature;
    return quon::json::Json{
        {"version", version}, {"notes", "Release " + version}, {"platforms", {{"linux-amd64", platform}}}}
        .dump();
  }

  // Lists whatever lies beside the program file, so that a temporary file left by a download or an
  // install shows up by name.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(bin_)) {
      if (entry.path() != program_) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Pointers, because the objects are to be made in SetUpTestSuite and destroyed in
  // TearDownTestSuite, not at program start and exit.
  static inline TempDir* dir_ = nullptr;
  static inline MinisignKeys* keys_ = nullptr;
  static inline MinisignKeys* other_keys_ = nullptr;
  static inline ReleaseServer* server_ = nullptr;
  static inline std::vector<std::uint8_t> release_;
  // Three bytes that differ from the release, so one comparison tells whether the program was
  // replaced.
  const std::vector<std::uint8_t> old_program_ = std::vector<std::uint8_t>{'o', 'l', 'd'};
  fs::path bin_;
  fs::path program_;
};

TEST_F(UpdaterLoopbackTest, AGoodReleaseIsDownloadedVerifiedAndInstalled) {
  server_->serve_text("/latest.json", manifest("0.6.0", "/release.bin", keys_->sign_release(release_, "0.6.0")));
  auto c = context();
  auto offer = check_for_update(c);
  // Two layers are checked: the outer one holds an error if the check failed, the inner one is
  // empty if there is nothing to offer.
  ASSERT_TRUE(offer.has_value()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "0.6.0");
  EXPECT_EQ((*offer)->body, "Release 0.6.0");

  std::vector<DownloadEvent> events;
  auto verified = download_update(c, **offer, [&](const DownloadEvent& e) { events.push_back(e); });
  ASSERT_TRUE(verified.has_value()) << verified.error();
  EXPECT_EQ(verified->bytes, release_);
  EXPECT_EQ(verified->version, "0.6.0");

  // Started with the length, then chunks adding up to it, then finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::started);
  EXPECT_EQ(events.front().content_length, release_.size());
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::finished);
  std::size_t total = 0;
  // Leaves out the first and the last event, which are the start and the finish; the assertion on
  // three events guarantees at least one chunk between them.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, DownloadEvent::Kind::progress);
    EXPECT_GT(events[i].chunk_length, 0u);
    total += events[i].chunk_length;
  }
  EXPECT_EQ(total, release_.size());

  // Install takes the result of download_update, bytes and version together, and not the offer.
  ASSERT_TRUE(install_update(c, *verified).has_value());
  EXPECT_EQ(read_file(program_), release_);
  EXPECT_EQ(fs::status(program_).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_TRUE(leftovers().empty());
}

// Every refused release leaves the program file as it was and no file beside it.
TEST_F(UpdaterLoopbackTest, BadReleasesAreRefusedAndNothingIsReplaced) {
  // The changed copy is never served. Signing it gives a genuine signature that does not fit the
  // bytes at /release.bin.
  auto tampered = release_;
  tampered[1000] ^= 0x01;
  struct Case {
    std::string name;
    std::string path;
    // A function, so that the signature is made when the case has its turn; an empty result stands
    // for an unsigned release.
    std::function<std::optional<std::string>()> signature;
    std::string error_part;
  };
  // The error parts tell the stages apart. "is not valid" means the signature itself was refused,
  // also for a legacy one made with the right key and comment. The cases with "is for release" or
  // "does not name its release" have a good signature whose trusted comment does not match the
  // offer.
  const std::vector<Case> cases = {
      {"signature of other bytes", "/release.bin", [&] { return keys_->sign_release(tampered, "0.6.0"); },
       "is not valid"},
      {"signed with another key", "/release.bin", [&] { return other_keys_->sign_release(release_, "0.6.0"); },
       "is not valid"},
      {"legacy signature", "/release.bin",
       [&] { return keys_->sign(release_, trusted_comment_for("0.6.0", "linux-amd64"), true); }, "is not valid"},
      {"signature not minisign", "/release.bin", [] { return std::string("not a signature"); }, "is not valid"},
      {"unsigned", "/release.bin", [] { return std::nullopt; }, "is not signed"},
      // The manifest is not signed: an older signed release offered under a newer version.
      {"older signed release under a newer manifest version", "/release.bin",
       [&] { return keys_->sign_release(release_, "0.5.1"); },
       "the signature of release 0.6.0 for linux-amd64 is for release 0.5.1 for linux-amd64"},
      {"signed for another platform", "/release.bin",
       [&] { return keys_->sign(release_, trusted_comment_for("0.6.0", "linux-arm64")); },
       "is for release 0.6.0 for linux-arm64"},
      {"signature that names no release", "/release.bin", [&] { return keys_->sign(release_, std::nullopt); },
       "does not name its release: the trusted comment names no version"},
      {"download cut short", "/broken.bin", [&] { return keys_->sign_release(release_, "0.6.0"); },
       "update download failed"},
      {"download missing", "/missing.bin", [&] { return keys_->sign_release(release_, "0.6.0"); }, "404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->serve_text("/latest.json", manifest("0.6.0", c.path, c.signature()));
    auto ctx = context();
    auto offer = check_for_update(ctx);
    // The check still offers each of these releases, even the unsigned one, since the manifest
    // names a newer version. The refusal has to come from the download.
    ASSERT_TRUE(offer.has_value() && offer->has_value());
    std::vector<DownloadEvent> events;
    auto verified = download_update(ctx, **offer, [&](const DownloadEvent& e) { events.push_back(e); });
    ASSERT_FALSE(verified.has_value());
    EXPECT_NE(verified.error().find(c.error_part), std::string::npos) << verified.error();
    // A listener must not be told that a download finished if it is then refused, so the finish
    // may be reported only after the checks have passed.
    for (const auto& e : events) EXPECT_NE(e.kind, DownloadEvent::Kind::finished);
    EXPECT_EQ(read_file(program_), old_program_);
    EXPECT_TRUE(leftovers().empty());
  }
}

// The version rule is tested at three separate places: the check, the download and the install.
// Each is called directly, so that none can lean on the one before it.
TEST_F(UpdaterLoopbackTest, ReleasesNotNewerThanTheRunningOneAreNeitherOfferedNorInstalled) {
  // The same version, an older one, and a pre-release, which ranks below its release: 0.5.2-rc.1
  // comes before 0.5.2.
  for (std::string version : {"0.5.2", "0.5.1", "0.5.2-rc.1"}) {
    SCOPED_TRACE(version);
    // Signed with the right key and naming this very version, so the version is the one thing left
    // to refuse.
    const auto signature = keys_->sign_release(release_, version);
    server_->serve_text("/latest.json", manifest(version, "/release.bin", signature));
    auto offer = check_for_update(context());
    ASSERT_TRUE(offer.has_value()) << offer.error();
    EXPECT_FALSE(offer->has_value());

    // Offered anyway, a release whose signature names it is still not downloaded ...
    UpdateOffer stale{version, std::nullopt, std::nullopt, server_->url("/release.bin"), signature};
    // The offer is built by hand because the check gives none for these versions. The null
    // callback means that no progress is reported.
    auto verified = download_update(context(), stale, nullptr);
    ASSERT_FALSE(verified.has_value());
    EXPECT_NE(verified.error().find("is not newer than the running version 0.5.2"), std::string::npos)
        << verified.error();

    // ... and with its bytes in hand, the install refuses to go back or sideways.
    auto installed = install_update(context(), VerifiedRelease{release_, version});
    ASSERT_FALSE(installed.has_value());
    EXPECT_NE(installed.error().find("is not newer than the running version 0.5.2"), std::string::npos)
        << installed.error();
    EXPECT_EQ(read_file(program_), old_program_);
  }
}

TEST_F(UpdaterLoopbackTest, EndpointsAreTriedInOrderUntilOneAnswersUsably) {
  server_->serve_text("/latest.json", manifest("0.6.0", "/release.bin", keys_->sign_release(release_, "0.6.0")));
  // JSON that breaks off after the key, so the request succeeds but the body cannot be parsed.
  server_->serve_text("/garbled.json", "{\"version\": ");
  server_->serve_status("/broken-endpoint.json", 500);
  server_->serve_status("/no-update.json", 204);
  // Nothing listens on this port, so the connection itself fails and no HTTP status comes back.
  const std::string closed = "http://127.0.0.1:" + std::to_string(unused_loopback_port()) + "/latest.json";

  struct Case {
    std::string name;
    std::vector<std::string> endpoints;
    std::optional<std::string> version;  // offered version; none for no update
    std::vector<std::string> error_parts;
  };
  // An endpoint that fails or sends garbage is passed over, but 204 is a usable answer and ends
  // the search: /latest.json stands second there and would offer 0.6.0, yet no update is expected.
  const std::vector<Case> cases = {
      {"first answers", {server_->url("/latest.json"), closed}, "0.6.0", {}},
      {"first unreachable", {closed, server_->url("/latest.json")}, "0.6.0", {}},
      {"first fails", {server_->url("/broken-endpoint.json"), server_->url("/latest.json")}, "0.6.0", {}},
      {"first garbled", {server_->url("/garbled.json"), server_->url("/latest.json")}, "0.6.0", {}},
      {"no content means no update", {server_->url("/no-update.json"), server_->url("/latest.json")}, std::nullopt, {}},
      {"all fail",
       {closed, server_->url("/broken-endpoint.json"), server_->url("/garbled.json")},
       std::nullopt,
       {"update check failed: ", closed, "500 Internal Server Error", "invalid release manifest"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = context();
    ctx.endpoints = c.endpoints;
    auto offer = check_for_update(ctx);
    // Cases with error parts expect the check to fail as a whole. Its message has to carry the
    // reason of each endpoint tried, not just the last one.
    if (!c.error_parts.empty()) {
      ASSERT_FALSE(offer.has_value());
      for (const auto& part : c.error_parts) EXPECT_NE(offer.error().find(part), std::string::npos) << offer.error();
      continue;
    }
    ASSERT_TRUE(offer.has_value()) << offer.error();
    ASSERT_EQ(offer->has_value(), c.version.has_value());
    if (c.version) {
      EXPECT_EQ((*offer)->version, *c.version);
    }
  }
}

// A chunked response carries no length up front, so the started event has to leave the total empty
// instead of reporting zero.
TEST_F(UpdaterLoopbackTest, AnUnknownLengthStartsWithoutATotal) {
  server_->serve_chunked("/chunked.bin", release_);
  // Same bytes as /release.bin, so an ordinary signature fits and only the way of sending differs.
  server_->serve_text("/latest.json", manifest("0.6.0", "/chunked.bin", keys_->sign_release(release_, "0.6.0")));
  auto ctx = context();
  auto offer = check_for_update(ctx).value().value();
  std::vector<DownloadEvent> events;
  auto verified = download_update(ctx, offer, [&](const DownloadEvent& e) { events.push_back(e); });
  ASSERT_TRUE(verified.has_value()) << verified.error();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::started);
  EXPECT_FALSE(events.front().content_length.has_value());
}

}  // namespace
