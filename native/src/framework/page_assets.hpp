#pragma once

// The page the window shows: files embedded at build time as brotli streams, looked up by
// path and decompressed on every request.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quon::framework {

struct AssetEntry {
  std::string_view path;  // "/index.html", "/assets/index-1a2b.js"
  std::span<const std::uint8_t> brotli;
};

struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

// Entries sorted by path (the generator writes them so).
struct PageAssetTable {
  std::span<const AssetEntry> assets;
  std::span<const std::string_view> global_script_hashes;
  std::span<const PageHashes> page_hashes;
};

using Bytes = std::vector<std::uint8_t>;

class AssetProvider {
 public:
  explicit AssetProvider(PageAssetTable table) : table_(table) {}

  // Decompressed into a fresh buffer on every call; nothing is cached.
  std::optional<Bytes> get(std::string_view path) const;
  void iterate(const std::function<void(std::string_view path, const Bytes& bytes)>& visit) const;
  // The global hashes followed by the page's own.
  std::vector<std::string> csp_hashes(std::string_view html_path) const;
  std::size_t size() const { return table_.assets.size(); }

 private:
  const AssetEntry* find(std::string_view path) const;
  PageAssetTable table_;
};

struct ResolvedAsset {
  std::string path;  // the key that answered, with its leading "/"
  Bytes bytes;
};

// The asset protocol's fallbacks: the path itself, then ".html", then "/index.html", then the
// entry document. Empty only when the table holds no "/index.html" either.
std::optional<ResolvedAsset> resolve_asset(const AssetProvider& assets, std::string_view request_path);

// The MIME type served for a path, from its extension.
std::string_view mime_type_for(std::string_view path);

// One complete brotli stream decoded with 4096-byte buffers; empty on a corrupt stream.
std::optional<Bytes> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace quon::framework
