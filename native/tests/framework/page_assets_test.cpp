/*
 * Tests the path from a compressed asset table to the bytes served to the page. AssetProvider
 * looks up a path exactly and decompresses the entry, and resolve_asset puts the fallbacks for
 * routes on top of it. The fixture compresses its own small files with Brotli, so every expected
 * text and size is known. Policy hashes, damaged streams and MIME types are checked separately.
 */
#include "framework/page_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace quon::framework {
namespace {

// size goes in as the capacity of the buffer and comes out as the number of bytes written. The
// resize matters: leftover bytes would be trailing data, which brotli_decompress refuses.
std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Gives a failed lookup a text of its own, so it can't be confused with an asset that is empty.
std::string text_of(const std::optional<Bytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

// A small table: entry document, an icon, a nested page and a large script.
class AssetTableTest : public ::testing::Test {
 protected:
  // The order counts: entries_ is built from streams_, and page_hashes_ from page_hashes_list_, so
  // each source is filled first.
  void SetUp() override {
    big_ = std::string(200000, 'x') + "end";
    // Puts a changing letter at every 97th position, so lost or swapped blocks would alter the
    // text. The last position written is 199917, which leaves the "end" at 200000 intact.
    for (std::size_t i = 0; i < big_.size(); i += 97) big_[i] = static_cast<char>('a' + i % 26);
    streams_ = {compress("<svg dark/>"), compress("big"), compress(big_), compress("<html>docs</html>"),
                compress("<html>entry</html>")};
    entries_ = {{"/assets/big.js", streams_[2]},
                {"/docs/index.html", streams_[3]},
                {"/favicon-dark.svg", streams_[0]},
                {"/index.html", streams_[4]},
                {"/page.html", streams_[1]}};
    page_hashes_list_ = {"'sha256-page'"};
    page_hashes_ = {{"/docs/index.html", page_hashes_list_}};
  }

  AssetProvider provider() const { return AssetProvider(PageAssetTable{entries_, global_hashes_, page_hashes_}); }

  std::string big_;
  std::vector<std::vector<std::uint8_t>> streams_;
  std::vector<AssetEntry> entries_;
  std::vector<std::string_view> global_hashes_ = {"'sha256-a'", "'sha256-b'"};
  std::vector<std::string_view> page_hashes_list_;
  std::vector<PageHashes> page_hashes_;
};

// Lookup here has no fallback: a missing leading slash or a different letter case finds nothing.
TEST_F(AssetTableTest, GetDecompressesExactPathsOnly) {
  auto assets = provider();
  EXPECT_EQ(text_of(assets.get("/favicon-dark.svg")), "<svg dark/>");
  EXPECT_EQ(text_of(assets.get("/assets/big.js")), big_);  // many 4096-byte rounds
  EXPECT_FALSE(assets.get("favicon-dark.svg"));
  EXPECT_FALSE(assets.get("/FAVICON-DARK.SVG"));
  EXPECT_FALSE(assets.get("/nothing"));
}

TEST_F(AssetTableTest, RequestPathsFallBackToTheEntryDocument) {
  struct Case {
    std::string_view request;
    std::string_view served_path;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/favicon-dark.svg", "/favicon-dark.svg"},
      {"/page", "/page.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/index.html"},  // "docs/" + "/index.html" names nothing
      {"/missing/route", "/index.html"},
      {"/assets/../index.html", "/index.html"},
  };
  auto assets = provider();
  for (const auto& c : cases) {
    auto resolved = resolve_asset(assets, c.request);
    ASSERT_TRUE(resolved) << c.request;
    EXPECT_EQ(resolved->path, c.served_path) << c.request;
  }
  // Checks the bytes too, since the path alone would not show that the content belongs to it.
  auto fallback = resolve_asset(assets, "/nope");
  EXPECT_EQ(std::string(fallback->bytes.begin(), fallback->bytes.end()), "<html>entry</html>");
}

// A page without hashes of its own still gets the global ones.
TEST_F(AssetTableTest, CspHashesAreGlobalThenThePagesOwn) {
  auto assets = provider();
  EXPECT_EQ(assets.csp_hashes("/index.html"), (std::vector<std::string>{"'sha256-a'", "'sha256-b'"}));
  EXPECT_EQ(assets.csp_hashes("/docs/index.html"),
            (std::vector<std::string>{"'sha256-a'", "'sha256-b'", "'sha256-page'"}));
}

// Entries arrive in table order, and the sizes are those of the decompressed bytes: 200000 plus
// the three of "end" gives 200003.
TEST_F(AssetTableTest, IterateVisitsEveryEntryDecompressed) {
  std::vector<std::string> seen;
  provider().iterate([&](std::string_view path, const Bytes& bytes) {
    seen.push_back(std::string(path) + "=" + std::to_string(bytes.size()));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"/assets/big.js=200003", "/docs/index.html=17", "/favicon-dark.svg=11",
                                            "/index.html=18", "/page.html=3"}));
}

// A stream has to end exactly where the input ends. Two bytes short or one byte over is refused as
// a whole, with no partial result. Empty input is refused too, because even an empty text
// compresses to at least one byte.
TEST(BrotliStream, CorruptTruncatedOrTrailingStreamsAreRefused) {
  auto good = compress("hello hello hello");
  auto truncated = std::vector<std::uint8_t>(good.begin(), good.end() - 2);
  auto trailing = good;
  trailing.push_back(0);
  std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(text_of(brotli_decompress(good)), "hello hello hello");
  EXPECT_FALSE(brotli_decompress(truncated));
  EXPECT_FALSE(brotli_decompress(trailing));
  EXPECT_FALSE(brotli_decompress(garbage));
  EXPECT_FALSE(brotli_decompress({}));
}

// Only a dot in the last path segment starts an extension, so /dir.d/file has none. Letter case is
// ignored, and a path without an extension gets the general binary type.
TEST(MimeTypes, ByExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-1a2b.js", "text/javascript"},
      {"/assets/index.CSS", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

}  // namespace
}  // namespace quon::framework
