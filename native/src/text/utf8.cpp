#include "framework/text.hpp"

#include "json/text_reader.hpp"

namespace quon::framework {

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes, std::size_t from) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = from;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    auto lead = json::utf8_lead(c);
    if (!lead) return Utf8Fault{i, 1, false};
    const std::size_t len = lead->length;
    // The longest valid prefix of the sequence is the maximal ill-formed subsequence when it stops short.
    std::size_t k = 1;
    while (k < len && i + k < n) {
      unsigned char b = s[i + k];
      bool ok = k == 1 ? (b >= lead->second_lo && b <= lead->second_hi) : (b & 0xC0) == 0x80;
      if (!ok) return Utf8Fault{i, k, false};
      ++k;
    }
    if (k < len) return Utf8Fault{i, k, true};
    i += len;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (auto fault = find_utf8_fault(bytes, at)) {
    out.append(bytes.substr(at, fault->index - at));
    out += kReplacement;
    at = fault->index + fault->length;
  }
  out.append(bytes.substr(at));
  return out;
}

}  // namespace quon::framework
