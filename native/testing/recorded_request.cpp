/*
 * Splits the head of an HTTP request into its request line and headers, keeping order, spelling
 * and duplicates so a test can check what was really sent. It is lenient: malformed lines leave
 * fields empty or are skipped, and no error is raised. Lookup by name ignores case and takes the
 * first match.
 */
#include "testing/recorded_request.hpp"

#include <algorithm>
#include <cctype>

namespace quon::testing {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

RecordedRequest parse_request_head(std::string_view head) {
  RecordedRequest request;
  const auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto first_space = request_line.find(' ');
  const auto last_space = request_line.rfind(' ');
  request.method = request_line.substr(0, first_space);
  // "GET /x" has a single space, so only the method is filled. With more than two, the target
  // keeps the inner ones.
  if (first_space != std::string_view::npos && last_space > first_space) {
    request.target = request_line.substr(first_space + 1, last_space - first_space - 1);
    request.version = request_line.substr(last_space + 1);
  }
  std::size_t start = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (start < head.size()) {
    auto end = head.find("\r\n", start);
    // A last line without CRLF still counts; start then lands past the end and stops the loop.
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(start, end - start);
    start = end + 2;
    if (line.empty()) break;  // the head's end: what follows is body
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    // An all-blank value gives npos, which min() turns into its full length, leaving it empty.
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    request.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(value));
  }
  return request;
}

}  // namespace quon::testing
