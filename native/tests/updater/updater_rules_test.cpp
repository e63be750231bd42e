/*
 * Checks the rules of the updater on plain values, with no server, files or keys: version order,
 * manifest parsing, the choice of an offer, the source of the endpoints and the release named in a
 * trusted comment. Most tests walk a table of cases, with an error text where a refusal is
 * expected. The rules build on each other, since an offer depends on the version order and a
 * signature counts for the version and platform its comment names.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/semantic_version.hpp"
#include "updater/signed_release.hpp"
#include "updater/update_manifest.hpp"
#include "updater/updater.hpp"
#include "updater/updater_settings.hpp"

using namespace quon::updater;
using quon::framework::parse_version;

namespace {

TEST(SemanticVersionTest, OrdersBySemanticPrecedence) {
  struct Case {
    std::string lower, higher;
  };
  // Numbers are compared as numbers, so 0.5.9 comes before 0.5.10 and beta.2 before beta.11, where
  // plain text order would say the opposite. A pre-release ranks below its release, a longer
  // pre-release above its own prefix, and a numeric part below a word.
  const std::vector<Case> cases = {
      {"0.5.2", "0.5.3"},
      {"0.5.2", "0.6.0"},
      {"0.9.9", "1.0.0"},
      {"0.5.10", "0.5.11"},
      {"0.5.9", "0.5.10"},
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},
      {"v0.5.2", "0.5.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lower + " < " + c.higher);
    auto lower = parse_version(c.lower), higher = parse_version(c.higher);
    // Both have to parse before they are dereferenced in the comparisons.
    ASSERT_TRUE(lower && higher);
    EXPECT_LT(*lower, *higher);
    EXPECT_GT(*higher, *lower);
  }
  // Build metadata takes no part in precedence, so a rebuild of the same version would not count
  // as newer.
  EXPECT_EQ(*parse_version("1.2.3+build.7"), *parse_version("1.2.3"));
}

// The text is the version in its canonical form: pre-release and build kept, a leading "v" dropped.
TEST(SemanticVersionTest, WritesTheVersionItRead) {
  for (auto [text, written] : std::vector<std::pair<std::string, std::string>>{
           {"0.5.2", "0.5.2"},
           {"v1.2.3", "1.2.3"},
           {"1.0.0-rc.1", "1.0.0-rc.1"},
           {"1.0.0-alpha.beta+exp.sha.5114f85", "1.0.0-alpha.beta+exp.sha.5114f85"},
       }) {
    auto version = parse_version(text);
    ASSERT_TRUE(version) << text;
    EXPECT_EQ(version->text(), written);
  }
}

TEST(SemanticVersionTest, RefusesMalformedVersions) {
  // Besides missing, extra and empty parts, the list has numbers with a leading zero, also in a
  // pre-release, and a number of twenty nines, which is more than 64 bits can hold and must be
  // refused, not wrapped around.
  for (std::string text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "-1.2.3",
                           "1.2.3-a..b", "1.2.99999999999999999999"}) {
    EXPECT_FALSE(parse_version(text).has_value()) << text;
  }
}

TEST(UpdateManifestTest, ReadsTheDocumentedFormat) {
  // Fields the parser has no use for, "extra" and "size", must not make it fail, so a manifest can
  // gain fields without breaking installed programs.
  auto manifest = parse_update_manifest(R"({
    "version": "0.6.0", "notes": "Faster start", "published_at": "2026-12-01T08:00:00Z", "extra": 1,
    "platforms": {"linux-amd64": {"url": "https://x/a", "signature": "sig", "size": 10},
                  "windows-amd64": {"url": "https://x/b"}}})");
  ASSERT_TRUE(manifest.has_value()) << manifest.error().to_string();
  EXPECT_EQ(manifest->version, "0.6.0");
  EXPECT_EQ(manifest->notes, "Faster start");
  EXPECT_EQ(manifest->platforms.at("linux-amd64").signature, "sig");
  // A missing signature is accepted while parsing and kept as empty, so one unsigned platform does
  // not spoil the manifest for the others.
  EXPECT_FALSE(manifest->platforms.at("windows-amd64").signature.has_value());

  // The platforms, in contrast, are required, and the error names the missing field.
  auto missing = parse_update_manifest(R"({"version": "0.6.0"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().to_string().find("missing field `platforms`"), std::string::npos);
}

TEST(UpdateOfferTest, OffersOnlyNewerReleasesForThisPlatform) {
  UpdateManifest manifest{"0.6.0", "notes", std::nullopt, {{"linux-amd64", {"https://x/a", "sig"}}}};
  struct Case {
    std::string name;
    std::string manifest_version;
    std::string running;
    std::string platform;
    bool offered;
    std::string error_part;  // empty: no error
  };
  // There are three outcomes: an offer, no offer, or an error. A newer release without a build for
  // this platform is an error, not silence, and so is a version that cannot be compared.
  const std::vector<Case> cases = {
      {"newer", "0.6.0", "0.5.2", "linux-amd64", true, ""},
      {"same", "0.5.2", "0.5.2", "linux-amd64", false, ""},
      {"older", "0.5.1", "0.5.2", "linux-amd64", false, ""},
      {"pre-release of the running one", "0.5.2-rc.1", "0.5.2", "linux-amd64", false, ""},
      {"other platform only", "0.6.0", "0.5.2", "linux-arm64", false, "has no build for linux-arm64"},
      {"bad version", "latest", "0.5.2", "linux-amd64", false, "is not a semantic version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One manifest serves all cases and only its version changes; the other fields stay as they
    // were built above.
    manifest.version = c.manifest_version;
    auto offer = offer_from_manifest(manifest, c.running, c.platform);
    if (!c.error_part.empty()) {
      ASSERT_FALSE(offer.has_value());
      EXPECT_NE(offer.error().find(c.error_part), std::string::npos) << offer.error();
      continue;
    }
    ASSERT_TRUE(offer.has_value()) << offer.error();
    EXPECT_EQ(offer->has_value(), c.offered);
    if (c.offered) {
      EXPECT_EQ((*offer)->version, c.manifest_version);
      EXPECT_EQ((*offer)->body, "notes");
      EXPECT_EQ((*offer)->url, "https://x/a");
    }
  }
}

TEST(UpdaterSettingsTest, EndpointsComeFromTheSettingsUnlessALoopbackOverrideIsSet) {
  const auto& settings = app_updater_settings();
  ASSERT_EQ(settings.endpoints.size(), 2u);
  EXPECT_TRUE(settings.endpoints[0].ends_with("/channels/desktop/latest.json"));
  EXPECT_TRUE(settings.endpoints[1].ends_with("/releases/download/quon-desktop-latest/latest.json"));
  // Pins the length only: 152 characters are 38 base64 groups of four.
  EXPECT_EQ(settings.pubkey.size(), 152u);

  using quon::framework::Environment;
  struct Case {
    std::string value;
    std::vector<std::string> endpoints;  // empty with an error
    bool error;
  };
  // An empty value counts as no override. Several endpoints are separated by commas, and the space
  // after a comma is dropped.
  const std::vector<Case> cases = {
      {"", settings.endpoints, false},
      {"http://127.0.0.1:8123/latest.json", {"http://127.0.0.1:8123/latest.json"}, false},
      {"http://localhost:1/a.json, http://[::1]:2/b.json",
       {"http://localhost:1/a.json", "http://[::1]:2/b.json"},
       false},
      {"https://example.com/latest.json", {}, true},
      {"http://127.0.0.1.example.com/latest.json", {}, true},
      {"http://user@127.0.0.1/latest.json", {}, true},
      {"file:///tmp/latest.json", {}, true},
  };
  // A refused value has to give an error and not fall back to the settings, so a mistyped override
  // is noticed. For the same value without automation, the settings come back even where the
  // override would be an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto env = Environment::fixed({{std::string(kEndpointsVariable), c.value}});
    auto endpoints = effective_endpoints(settings, env, true);
    ASSERT_EQ(endpoints.has_value(), !c.error);
    if (!c.error) {
      EXPECT_EQ(*endpoints, c.endpoints);
    }
    // Without --automation the variable is not read at all.
    EXPECT_EQ(effective_endpoints(settings, env, false), settings.endpoints);
  }
}

TEST(SignedReleaseTest, TheTrustedCommentNamesVersionAndPlatform) {
  struct Case {
    std::string comment;
    std::string version, platform;  // empty with an error
    std::string error;
  };
  // The comment is read word by word, in either order and with tabs or repeated spaces between. A
  // key has to start its word, so "subversion:0.6.0" names no version, and the platform inside a
  // file name does not count. An empty value is treated as missing, and a second version is
  // refused instead of picking one.
  const std::vector<Case> cases = {
      {"version:0.6.0 platform:linux-amd64", "0.6.0", "linux-amd64", ""},
      {"platform:linux-arm64\tversion:1.0.0-rc.1", "1.0.0-rc.1", "linux-arm64", ""},
      {"timestamp:1797000000\tfile:quon-desktop\thashed version:0.6.0  platform:linux-amd64", "0.6.0", "linux-amd64",
       ""},
      {"timestamp:1797000000\tfile:quon-desktop-linux-amd64\thashed", "", "", "names no version"},
      {"version:0.6.0", "", "", "names no platform"},
      {"version: platform:linux-amd64", "", "", "names no version"},
      {"version:0.6.0 platform:linux-amd64 version:0.5.1", "", "", "names its version twice"},
      {"subversion:0.6.0 platform:linux-amd64", "", "", "names no version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    auto named = signed_release_of(c.comment);
    if (!c.error.empty()) {
      ASSERT_FALSE(named.has_value());
      EXPECT_NE(named.error().find(c.error), std::string::npos) << named.error();
      continue;
    }
    ASSERT_TRUE(named.has_value()) << named.error();
    EXPECT_EQ(named->version, c.version);
    EXPECT_EQ(named->platform, c.platform);
  }
  // The writer and the reader have to agree: this text is the first case of the table above.
  EXPECT_EQ(trusted_comment_for("0.6.0", "linux-amd64"), "version:0.6.0 platform:linux-amd64");
}

// Compares where each quoted key first appears in the dumped text, since the order is visible only
// there and not when values are looked up by key.
TEST(UpdaterSettingsTest, SettingsObjectKeepsItsKeyOrder) {
  auto text = updater_settings_json(app_updater_settings()).dump();
  auto at = [&](const char* key) { return text.find(key); };
  EXPECT_LT(at("\"active\""), at("\"endpoints\""));
  EXPECT_LT(at("\"endpoints\""), at("\"pubkey\""));
  EXPECT_LT(at("\"pubkey\""), at("\"requireSignedVersion\""));
  EXPECT_LT(at("\"requireSignedVersion\""), at("\"windows\""));
  EXPECT_NE(text.find("\"installMode\":\"passive\""), std::string::npos);
}

}  // namespace
