#pragma once

// A request as a test server read it off the wire.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quon::testing {

struct RecordedRequest {
  std::string method;
  std::string target;   // path and query, as sent
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // 1 for the first connection accepted, 2 for the next, ...

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
};

// The request line and headers of a request head, up to its blank line; each header's value as
// sent, only the blanks after the colon removed.
RecordedRequest parse_request_head(std::string_view head);

}  // namespace quon::testing
