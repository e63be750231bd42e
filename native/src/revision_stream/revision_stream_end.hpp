#pragma once

#include <string>
#include <string_view>

namespace quon::revision_stream {

// Why a live phase ended.
struct RevisionStreamEnd {
  enum class Kind { Eof, ChunkError, HeartbeatTimeout, ProtocolError };
  Kind kind = Kind::Eof;
  // ChunkError: the HTTP client's text; ProtocolError: what the stream broke.
  std::string error;

  static RevisionStreamEnd eof() { return {Kind::Eof, {}}; }
  static RevisionStreamEnd chunk_error(std::string text) { return {Kind::ChunkError, std::move(text)}; }
  static RevisionStreamEnd heartbeat_timeout() { return {Kind::HeartbeatTimeout, {}}; }
  static RevisionStreamEnd protocol_error(std::string text) { return {Kind::ProtocolError, std::move(text)}; }

  friend bool operator==(const RevisionStreamEnd&, const RevisionStreamEnd&) = default;
};

// "Eof", "HeartbeatTimeout", ChunkError("...") or ProtocolError("...") with the text quoted: the
// page shows it as the state detail and the diagnostic line prints it.
std::string debug_form(const RevisionStreamEnd& end);

// The text between double quotes, with quotes, backslashes and unprintable characters escaped.
std::string quoted_debug(std::string_view text);

}  // namespace quon::revision_stream
