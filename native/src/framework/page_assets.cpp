/*
 * Serves embedded page files: a request path becomes a list of candidate keys, a key is looked up
 * by binary search in the sorted table, and the entry's brotli stream is decompressed into a new
 * buffer. A missing key and a stream that fails to decode both come back as empty, so callers of
 * get cannot tell them apart. The provider holds only views, so the table's data must outlive it.
 */
#include "framework/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace quon::framework {

namespace {
constexpr std::size_t kBufferSize = 4096;
}

// Feeds the input in slices of at most 4096 bytes. offset counts the bytes handed to the decoder,
// available_in those it has not consumed yet; a 10000-byte stream goes in as 4096, 4096 and 1808.
std::optional<Bytes> brotli_decompress(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  Bytes out;
  std::array<std::uint8_t, kBufferSize> output{};
  std::size_t offset = 0;
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = 0;
  for (;;) {
    std::uint8_t* next_out = output.data();
    std::size_t available_out = output.size();
    auto result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder has moved next_out past what it wrote. This runs before the result is examined,
    // because the final call can produce output too.
    out.insert(out.end(), output.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Trailing bytes after the stream mean the entry is not one complete stream.
        if (available_in != 0 || offset != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (offset == stream.size()) return std::nullopt;  // truncated
        next_in = stream.data() + offset;
        available_in = std::min(kBufferSize, stream.size() - offset);
        offset += available_in;
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // The input pointers stay as they are; the next round only offers an emptied output
        // buffer.
        break;
      default:
        return std::nullopt;
    }
  }
}

const AssetEntry* AssetProvider::find(std::string_view path) const {
  // Yields the first entry not less than path, which may be a different key, so equality is tested
  // afterwards. A table out of byte order would make existing files look missing.
  auto it = std::lower_bound(table_.assets.begin(), table_.assets.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == table_.assets.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<Bytes> AssetProvider::get(std::string_view path) const {
  const AssetEntry* entry = find(path);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->brotli);
}

void AssetProvider::iterate(const std::function<void(std::string_view, const Bytes&)>& visit) const {
  for (const auto& entry : table_.assets) {
    if (auto bytes = brotli_decompress(entry.brotli)) visit(entry.path, *bytes);
  }
}

std::vector<std::string> AssetProvider::csp_hashes(std::string_view html_path) const {
  std::vector<std::string> out(table_.global_script_hashes.begin(), table_.global_script_hashes.end());
  for (const auto& page : table_.page_hashes) {
    if (page.path == html_path) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  }
  return out;
}

std::optional<ResolvedAsset> resolve_asset(const AssetProvider& assets, std::string_view request_path) {
  std::string path(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // For "/about" the keys are "/about", "/about.html", "/about/index.html" and "/index.html", so
  // an unknown path gets the entry document.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    if (auto bytes = assets.get(candidate)) return ResolvedAsset{candidate, std::move(*bytes)};
  }
  return std::nullopt;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".map", "application/json"},
  };
  // Only the last segment is searched, so the dot in "/v1.2/readme" is not taken for an extension.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [suffix, type] : kTypes) {
      if (ext == suffix) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace quon::framework
