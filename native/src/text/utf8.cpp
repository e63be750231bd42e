/*
 * Checks, decodes, repairs and trims UTF-8 held in byte strings. find_utf8_fault and is_valid_utf8
 * accept arbitrary bytes and judge them by utf8_lead, and utf8_lossy and utf8_error are built on
 * the first of these. next_code_point and trim_unicode_whitespace go through sequence_length and
 * decode, which check nothing, so their input must be well-formed already, for example the output
 * of utf8_lossy.
 */
#include "text/utf8.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace quon::text {

namespace {

// The top bit of each of eight bytes. A word masked with it is zero exactly when all eight bytes
// are ASCII, whatever the byte order.
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence starting with byte b (input is well-formed).
std::size_t sequence_length(unsigned char b) { return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

// Takes the payload bits of the lead byte, then six from each later byte: E2 82 AC starts as 2,
// becomes 0x82, then 0x20AC. The caller must ensure that at + len stays within s.
char32_t decode(std::string_view s, std::size_t at, std::size_t len) {
  auto b = static_cast<unsigned char>(s[at]);
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3F);
  return cp;
}

struct Range {
  char32_t first;
  char32_t last;
};

// Must stay in ascending order without overlaps, because is_printable stops at the first range
// that begins beyond its character. A new range belongs at its sorted place, not at the end.
constexpr std::array kUnprintable = {
    Range{0x0000, 0x001F},   Range{0x007F, 0x009F},   Range{0x00A0, 0x00A0},   Range{0x00AD, 0x00AD},
    Range{0x0600, 0x0605},   Range{0x061C, 0x061C},   Range{0x06DD, 0x06DD},   Range{0x070F, 0x070F},
    Range{0x1680, 0x1680},   Range{0x180E, 0x180E},   Range{0x2000, 0x200F},   Range{0x2028, 0x202F},
    Range{0x205F, 0x2064},   Range{0x2066, 0x206F},   Range{0x3000, 0x3000},   Range{0xD800, 0xF8FF},
    Range{0xFDD0, 0xFDEF},   Range{0xFEFF, 0xFEFF},   Range{0xFFF9, 0xFFFB},   Range{0x110BD, 0x110BD},
    Range{0x1D173, 0x1D17A}, Range{0xE0001, 0xE0001}, Range{0xE0020, 0xE007F}, Range{0xF0000, 0x10FFFF},
};

}  // namespace

// Requires i < text.size(); a loop must test that before each call.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const std::size_t len = sequence_length(static_cast<unsigned char>(text[i]));
  const char32_t c = decode(text, i, len);
  i += len;
  return c;
}

bool is_printable(char32_t c) {
  if ((c & 0xFFFE) == 0xFFFE) return false;  // the two noncharacters at the end of every plane
  for (const auto& r : kUnprintable) {
    // In a gap between ranges: 0x41 is past 0x1F and below 0x7F, so the second range already
    // settles it as printable.
    if (c < r.first) return true;
    if (c <= r.last) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Skips ASCII eight bytes at a time. A word with a high byte in it falls through to the single
    // step below, and the next round tries a whole word again.
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & kHighs) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    auto lead = utf8_lead(c);
    if (!lead) return false;
    const std::size_t len = lead->length;
    // Must come before s[i + 1] is read. A lead's length is at least 2, so passing this test
    // proves that the second byte exists.
    if (n - i < len) return false;
    if (s[i + 1] < lead->second_lo || s[i + 1] > lead->second_hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// from must lie on a sequence boundary, or a continuation byte there is reported as a fault. At or
// past the end the answer is none.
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
    auto lead = utf8_lead(c);
    if (!lead) return Utf8Fault{i, 1, false};
    const std::size_t len = lead->length;
    // The longest valid prefix of the sequence is the maximal ill-formed subsequence when it stops short.
    std::size_t k = 1;
    // k counts the bytes accepted so far. E2 82 41 fails at 41 with k = 2, so the fault is two
    // bytes long and 41 is read afresh; E2 82 at the end of the input leaves the loop with k = 2
    // and is incomplete.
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
  // A fault is at least one byte long, so each round moves forward. For 61 FF 62 the first round
  // appends 61 and the replacement and sets at to 2; the tail 62 is appended after the loop.
  while (auto fault = find_utf8_fault(bytes, at)) {
    out.append(bytes.substr(at, fault->index - at));
    out += kReplacement;
    at = fault->index + fault->length;
  }
  out.append(bytes.substr(at));
  return out;
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  auto fault = find_utf8_fault(bytes);
  if (!fault) return std::nullopt;
  if (fault->incomplete) return "incomplete utf-8 byte sequence from index " + std::to_string(fault->index);
  return "invalid utf-8 sequence of " + std::to_string(fault->length) + " bytes from index " +
         std::to_string(fault->index);
}

std::string trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = sequence_length(static_cast<unsigned char>(text[begin]));
    if (begin + len > text.size() || !is_white_space(decode(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  // Steps back over continuation bytes to find where the last character starts: in 78 E3 80 80
  // start goes from 3 to 1, U+3000 is decoded and end becomes 1. Text of white space alone has
  // begin at its end already and gives an empty string.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(decode(text, start, end - start))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace quon::text
