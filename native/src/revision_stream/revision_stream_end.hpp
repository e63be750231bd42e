#pragma once

#include <string>
#include <string_view>

namespace quon::revision_stream {

// Why a live phase ended.
struct RevisionStreamEnd {
  enum class Kind { Eof, ChunkError, HeartbeatTimeout };
  Kind kind = Kind::Eof;
  std::string error;  // the HTTP client's text, for ChunkError only

  static RevisionStreamEnd eof() { return {Kind::Eof, {}}; }
  static RevisionStreamEnd chunk_error(std::string text) { return {Kind::ChunkError, std::move(text)}; }
  static RevisionStreamEnd heartbeat_timeout() { return {Kind::HeartbeatTimeout, {}}; }

  friend bool operator==(const RevisionStreamEnd&, const RevisionStreamEnd&) = default;
};

// "Eof", "HeartbeatTimeout" or ChunkError("...") with the text quoted: the page shows it as the
// state detail and the diagnostic line prints it.
std::string debug_form(const RevisionStreamEnd& end);

// The text between double quotes, with quotes, backslashes and unprintable characters escaped.
std::string quoted_debug(std::string_view text);

}  // namespace quon::revision_stream
