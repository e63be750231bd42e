/*
 * Finds ill-formed UTF-8 and makes a copy with the faults replaced. utf8_lossy searches again from
 * the byte after each fault, copies the good bytes in between, and stops when find_utf8_fault
 * reports nothing more.
 */
#include "framework/text.hpp"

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
    std::size_t len = 0;
    // These bounds narrow the second byte only: E0 and F0 exclude overlong forms, ED excludes
    // surrogates, and F4 excludes code points above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return Utf8Fault{i, 1, false};
    }
    // The longest valid prefix of the sequence is the maximal ill-formed subsequence when it stops short.
    std::size_t k = 1;
    while (k < len && i + k < n) {
      unsigned char b = s[i + k];
      bool ok = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
      if (!ok) return Utf8Fault{i, k, false};
      ++k;
    }
    // The input ended inside a sequence that was good so far: a final E2 82 gives length 2 and
    // true.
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
    // A fault is at least one byte long, so the loop moves forward each time.
    at = fault->index + fault->length;
  }
  out.append(bytes.substr(at));
  return out;
}

}  // namespace quon::framework
