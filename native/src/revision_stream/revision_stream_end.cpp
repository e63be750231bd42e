#include "revision_stream/revision_stream_end.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

#include "text/utf8.hpp"

namespace quon::revision_stream {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Characters that would not show as themselves: controls, format characters, separators other
// than the plain space, private use and noncharacters.
constexpr std::array kUnprintable = {
    Range{0x0000, 0x001F},   Range{0x007F, 0x009F},   Range{0x00A0, 0x00A0},   Range{0x00AD, 0x00AD},
    Range{0x0600, 0x0605},   Range{0x061C, 0x061C},   Range{0x06DD, 0x06DD},   Range{0x070F, 0x070F},
    Range{0x1680, 0x1680},   Range{0x180E, 0x180E},   Range{0x2000, 0x200F},   Range{0x2028, 0x202F},
    Range{0x205F, 0x2064},   Range{0x2066, 0x206F},   Range{0x3000, 0x3000},   Range{0xD800, 0xF8FF},
    Range{0xFDD0, 0xFDEF},   Range{0xFEFF, 0xFEFF},   Range{0xFFF9, 0xFFFB},   Range{0x110BD, 0x110BD},
    Range{0x1D173, 0x1D17A}, Range{0xE0001, 0xE0001}, Range{0xE0020, 0xE007F}, Range{0xF0000, 0x10FFFF},
};

bool printable(char32_t c) {
  if ((c & 0xFFFE) == 0xFFFE) return false;  // the two noncharacters at the end of every plane
  for (const auto& r : kUnprintable) {
    if (c < r.first) return true;
    if (c <= r.last) return false;
  }
  return true;
}

// Decodes one code point of well-formed UTF-8 at i and advances i past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

}  // namespace

std::string quoted_debug(std::string_view text) {
  const std::string valid = text::utf8_lossy(text);
  std::string out = "\"";
  out.reserve(valid.size() + 2);
  for (std::size_t i = 0; i < valid.size();) {
    const std::size_t start = i;
    const char32_t c = next_code_point(valid, i);
    switch (c) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (printable(c)) {
      out.append(valid, start, i - start);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    }
  }
  out += '"';
  return out;
}

std::string debug_form(const RevisionStreamEnd& end) {
  switch (end.kind) {
    case RevisionStreamEnd::Kind::Eof:
      return "Eof";
    case RevisionStreamEnd::Kind::HeartbeatTimeout:
      return "HeartbeatTimeout";
    case RevisionStreamEnd::Kind::ChunkError:
      return "ChunkError(" + quoted_debug(end.error) + ")";
    case RevisionStreamEnd::Kind::ProtocolError:
      return "ProtocolError(" + quoted_debug(end.error) + ")";
  }
  return "Eof";
}

}  // namespace quon::revision_stream
