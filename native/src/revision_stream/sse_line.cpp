#include "revision_stream/sse_line.hpp"

namespace quon::revision_stream {

SseLine parse_sse_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.empty()) return SseLine::dispatch();
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return SseLine::ignored();
  const std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  // Only one leading space belongs to the separator; further spaces are part of the value.
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (name.empty()) return SseLine::comment();
  if (name == "data") return SseLine::data(std::string(value));
  if (name == "event") return SseLine::event(std::string(value));
  if (name == "retry") return SseLine::retry();
  return SseLine::ignored();
}

}  // namespace quon::revision_stream
