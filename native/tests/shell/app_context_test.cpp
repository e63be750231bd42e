/*
 * Checks the values built into the program against what the rest of it relies on: window and
 * identity settings, updater settings, version and embedded page. The tests share no state and
 * start no window; they call the builders and inspect the result. Fixed sizes and orders are
 * asserted on purpose, so a changed key, identifier or page build shows up here.
 */
#include "app/app_context.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>

#include "app/app_identity.hpp"
#include "json/json_value.hpp"
#include "page_embedder/embedded_page_assets.hpp"

namespace quon::app {
namespace {

TEST(AppContext, IdentityWindowAndPolicy) {
  auto context = app_context(page_embedder::embedded_page_assets());
  EXPECT_EQ(context.config.product_name, "Quon Desktop");
  // Nineteen characters is the length of "com.quonapp.desktop", the name of the program's
  // configuration and data folders; another identifier would leave existing files behind.
  EXPECT_EQ(context.config.identifier.size(), 19u);
  EXPECT_TRUE(context.config.identifier.ends_with(".desktop"));
  EXPECT_EQ(context.package.version.text(), kAppVersion);
  EXPECT_EQ(context.package.package_name, "quon-desktop");
  // An assertion, not an expectation: the next line would index an empty list.
  ASSERT_EQ(context.config.windows.size(), 1u);
  const auto& main = context.config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Quon Desktop");
  EXPECT_EQ(main.width, 1280.0);
  EXPECT_EQ(main.height, 800.0);
  EXPECT_EQ(main.min_width, 960.0);
  EXPECT_EQ(main.min_height, 640.0);
  // The window starts hidden and is shown later by the page, or by the fallback if the page
  // doesn't.
  EXPECT_FALSE(main.visible);
  ASSERT_TRUE(main.background);
  EXPECT_EQ(main.background->red, 10);
  EXPECT_EQ(main.background->green, 26);
  EXPECT_EQ(main.background->blue, 47);
  EXPECT_EQ(main.background->alpha, 255);
  EXPECT_EQ(context.config.csp, kContentSecurityPolicy);
  EXPECT_EQ(context.config.dev_url, "http://127.0.0.1:1420/");
}

TEST(AppContext, UpdaterSettingsInTheirOrder) {
  auto settings = updater_settings();
  std::vector<std::string> keys;
  // Collected in iteration order, so the comparison below checks the order of the keys as well as
  // their presence.
  for (const auto& [key, _] : settings.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "endpoints", "pubkey", "requireSignedVersion", "windows"}));
  EXPECT_EQ(settings["endpoints"].size(), 2u);
  EXPECT_TRUE(settings["endpoints"][0].get<std::string>().ends_with("/channels/desktop/latest.json"));
  EXPECT_TRUE(
      settings["endpoints"][1].get<std::string>().ends_with("/releases/download/quon-desktop-latest/latest.json"));
  EXPECT_EQ(settings["windows"]["installMode"], "passive");
  // The key decodes to a two-line minisign public key file.
  auto key = settings["pubkey"].get<std::string>();
  EXPECT_EQ(key.size(), 152u);
  // Base64 decodes to fewer bytes than it has characters (152 give at most 114), so a buffer of
  // the encoded size is enough.
  std::string decoded(key.size(), '\0');
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), key.data(), key.size(),
                              nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  // Cuts off the unused zero bytes, leaving just the decoded text for the checks. Two newlines
  // mean that the comment line and the key line are both terminated.
  decoded.resize(length);
  EXPECT_TRUE(decoded.starts_with("untrusted comment: minisign public key "));
  EXPECT_EQ(std::count(decoded.begin(), decoded.end(), '\n'), 2);
}

// The page's build names the version the program reports; both follow the CMake project version.
TEST(AppVersion, IsThePagePackageVersion) {
  std::ifstream in(QUON_PAGE_PACKAGE_JSON);
  ASSERT_TRUE(in) << QUON_PAGE_PACKAGE_JSON;
  auto package = json::Json::parse(std::string{std::istreambuf_iterator<char>(in), {}});
  // A missing version reads as empty text and fails the comparison instead of throwing.
  EXPECT_EQ(package.value("version", ""), kAppVersion);
}

TEST(EmbeddedPage, HasTheEntryDocumentAndOneScriptHash) {
  const auto& table = page_embedder::embedded_page_assets();
  framework::AssetProvider assets(table);
  auto index = assets.get("/index.html");
  ASSERT_TRUE(index);
  std::string html(index->begin(), index->end());
  // The placeholder has to survive the page build, because each load puts its own nonce in its
  // place.
  EXPECT_NE(html.find("__QUON_STYLE_NONCE__"), std::string::npos);
  ASSERT_EQ(table.global_script_hashes.size(), 1u);
  // 53 characters are 8 for the opening quote and "sha256-", 44 for a 32-byte hash in base64 and 1
  // for the closing quote.
  EXPECT_EQ(table.global_script_hashes[0].size(), 53u);
  EXPECT_TRUE(table.global_script_hashes[0].starts_with("'sha256-"));
  EXPECT_EQ(assets.csp_hashes("/index.html").size(), 1u);
  // Strictly ascending paths mean the table is sorted and holds no path twice.
  for (std::size_t i = 1; i < table.assets.size(); ++i) EXPECT_LT(table.assets[i - 1].path, table.assets[i].path);
}

}  // namespace
}  // namespace quon::app
