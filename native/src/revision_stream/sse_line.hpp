#pragma once

#include <string>
#include <string_view>

namespace quon::revision_stream {

// The class of one line of an event stream. Only Event and Data carry a value.
struct SseLine {
  enum class Kind { Event, Data, Comment, Retry, Dispatch, Ignored };
  Kind kind = Kind::Ignored;
  std::string value;

  static SseLine event(std::string v) { return {Kind::Event, std::move(v)}; }
  static SseLine data(std::string v) { return {Kind::Data, std::move(v)}; }
  static SseLine comment() { return {Kind::Comment, {}}; }
  static SseLine retry() { return {Kind::Retry, {}}; }
  static SseLine dispatch() { return {Kind::Dispatch, {}}; }
  static SseLine ignored() { return {Kind::Ignored, {}}; }

  friend bool operator==(const SseLine&, const SseLine&) = default;
};

// Classifies one line, given without its line feed (a trailing carriage return is dropped).
SseLine parse_sse_line(std::string_view line);

}  // namespace quon::revision_stream
