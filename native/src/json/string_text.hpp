#pragma once

// A string's JSON text as every writer of ours gives it, dump_compact included: quotation mark,
// reverse solidus and control characters escaped, everything else (U+007F and non-ASCII text too)
// unchanged. What an answer costs is counted with the same rule, escapes included.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace quon::json {

// How many bytes one byte of well-formed UTF-8 takes between the quotes.
constexpr std::size_t string_byte_size(unsigned char c) {
  switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
      return 2;
    default:
      return c < 0x20 ? 6 : 1;
  }
}

// The size of the string's JSON text, quotes included.
inline std::size_t string_text_size(std::string_view s) {
  std::size_t size = 2;
  for (char c : s) size += string_byte_size(static_cast<unsigned char>(c));
  return size;
}

// Appends the JSON text of s, which must be well-formed UTF-8.
inline void append_string_text(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        char escaped[7];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

}  // namespace quon::json
