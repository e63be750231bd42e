#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quon::text {

// How a UTF-8 sequence that begins with this non-ASCII byte goes on: its length and the range its
// second byte must fall in (the later ones are plain continuation bytes); none for a byte that
// cannot begin a sequence.
struct Utf8Lead {
  std::size_t length;
  unsigned char second_lo;
  unsigned char second_hi;
};

constexpr std::optional<Utf8Lead> utf8_lead(unsigned char c) {
  // E0 and F0 would otherwise allow overlong forms, ED surrogates, F4 values past U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) return Utf8Lead{2, 0x80, 0xBF};
  if (c == 0xE0) return Utf8Lead{3, 0xA0, 0xBF};
  if (c == 0xED) return Utf8Lead{3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return Utf8Lead{3, 0x80, 0xBF};
  if (c == 0xF0) return Utf8Lead{4, 0x90, 0xBF};
  if (c == 0xF4) return Utf8Lead{4, 0x80, 0x8F};
  if (c >= 0xF1 && c <= 0xF3) return Utf8Lead{4, 0x80, 0xBF};
  return std::nullopt;
}

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The first ill-formed place in UTF-8 bytes: where it starts, how many bytes form its maximal
// ill-formed subsequence, and whether it is only cut short by the end of the input.
struct Utf8Fault {
  std::size_t index = 0;
  std::size_t length = 0;
  bool incomplete = false;
};

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes, std::size_t from = 0);

// None for well-formed UTF-8; otherwise where decoding stopped, for example
// "invalid utf-8 sequence of 1 bytes from index 3" or "incomplete utf-8 byte sequence from index 7".
std::optional<std::string> utf8_error(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal ill-formed subsequence with one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Decodes the code point of well-formed UTF-8 that starts at i and moves i past it.
char32_t next_code_point(std::string_view text, std::size_t& i);

// False for what would not show as itself in a terminal or a line of text: controls (C0, DEL, C1),
// format characters (bidirectional overrides and isolates among them), separators other than the
// plain space, private use and noncharacters.
bool is_printable(char32_t c);

// Trims Unicode white space from both ends of well-formed UTF-8.
std::string trim_unicode_whitespace(std::string_view text);

}  // namespace quon::text
