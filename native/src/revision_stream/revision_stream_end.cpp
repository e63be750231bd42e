/*
 * Renders the end of a live phase as text, quoting the error for the two kinds that carry one.
 * Quoting works on code points of repaired UTF-8, not on raw bytes, so an escape cannot split a
 * character.
 */
#include "revision_stream/revision_stream_end.hpp"

#include <cstdint>
#include <cstdio>

#include "text/utf8.hpp"

namespace quon::revision_stream {

std::string quoted_debug(std::string_view text) {
  const std::string valid = text::utf8_lossy(text);
  std::string out = "\"";
  out.reserve(valid.size() + 2);
  for (std::size_t i = 0; i < valid.size();) {
    const std::size_t start = i;
    // The call moves i past the character, which is why the loop has no increment and start to i
    // spans its bytes.
    const char32_t c = text::next_code_point(valid, i);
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
    if (text::is_printable(c)) {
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
  // Reached only by a value outside the enumeration.
  return "Eof";
}

}  // namespace quon::revision_stream
