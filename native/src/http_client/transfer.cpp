/*
 * Prepares a libcurl easy handle for one request and makes sense of what comes back. configure_hop
 * validates the hop, then fills the handle from it, leaving in HopSetup the URL, header list and
 * error buffer that libcurl goes on pointing to. During the transfer HeadReader collects the head
 * line by line; afterwards transfer_error and body_text turn the result code or the bytes into
 * what a caller sees. Failures are returned as Error values.
 */
#include "http_client/transfer.hpp"

#include <cstdlib>

#include "http_client/charset.hpp"

namespace quon::http_client::detail {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Strict parsing: an absolute http or https URL, no scheme guessed.
std::expected<std::unique_ptr<CURLU, HopSetup::UrlDeleter>, Error> parse_url(const std::string& url) {
  std::unique_ptr<CURLU, HopSetup::UrlDeleter> handle(curl_url());
  if (!handle) return std::unexpected(make_error(ErrorKind::invalid_request, "out of memory"));
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    return std::unexpected(
        make_error(ErrorKind::invalid_request, "invalid URL \"" + url + "\": " + curl_url_strerror(rc)));
  }
  char* scheme = nullptr;
  curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0);
  std::string s = scheme ? scheme : "";
  curl_free(scheme);
  // A URL can parse well and still name another scheme, such as ftp.
  if (!iequals(s, "http") && !iequals(s, "https")) {
    return std::unexpected(make_error(ErrorKind::invalid_request, "URL scheme is not http or https: " + url));
  }
  return handle;
}

}  // namespace

Error make_error(ErrorKind kind, std::string message) { return Error{kind, std::move(message)}; }

std::optional<std::string> header_value(const Headers& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (iequals(header.name, name)) return header.value;
  }
  return std::nullopt;
}

std::string body_text(std::string_view bytes, const Headers& headers) {
  auto content_type = header_value(headers, "Content-Type");
  // The view handed on points into content_type, which lives until the call has returned.
  return decode_body(bytes, content_type ? std::optional<std::string_view>(*content_type) : std::nullopt);
}

// A whole multiple of 1 MiB is shown in MiB: 2097152 gives "2 MiB", while 1500 gives "1500 bytes".
Error body_too_large(std::size_t limit) {
  const std::string size =
      limit % (1 << 20) == 0 ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit) + " bytes";
  return make_error(ErrorKind::body_too_large, "response body larger than " + size);
}

Error transfer_error(CURLcode result, const char* error_buffer) {
  std::string text =
      error_buffer && error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(result));
  ErrorKind kind = result == CURLE_OPERATION_TIMEDOUT ? ErrorKind::timed_out : ErrorKind::transport;
  return make_error(kind, std::move(text));
}

// Needed before a reader is used for another answer: take_line sets done but does not clear it.
void HeadReader::reset() {
  status = 0;
  headers.clear();
  done = false;
}

void HeadReader::take_line(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new header block (after a 1xx answer, or the first one).
    headers.clear();
    std::size_t space = line.find(' ');
    // In "HTTP/1.1 404 Not Found" the space is at 8, so the three characters from 9 on give 404.
    // Without a space the status is 0, and the blank line then does not finish the head.
    status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    return;
  }
  std::string_view content = trim(line);
  if (content.empty()) {
    // The blank line after a 1xx answer closes only that interim block; the next status line
    // starts over.
    if (status >= 200) done = true;
    return;
  }
  // Splitting at the first colon keeps later ones in the value. A line without a colon is dropped.
  std::size_t colon = content.find(':');
  if (colon != std::string_view::npos) {
    headers.push_back(
        Header{std::string(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1)))});
  }
}

// Nulling the pointer lets configure_hop and the destructor both call this without freeing a list
// twice.
void HopSetup::release() {
  if (header_list) curl_slist_free_all(header_list);
  header_list = nullptr;
}

std::expected<void, Error> configure_hop(CURL* easy, const Hop& hop, std::optional<Clock::time_point> deadline,
                                         HopSetup& setup) {
  setup.release();
  // Emptied so that transfer_error cannot pick up the text of an earlier hop.
  setup.error_buffer[0] = '\0';
  auto parsed = parse_url(hop.url);
  if (!parsed) return std::unexpected(parsed.error());
  setup.url = std::move(*parsed);
  for (const auto& header : hop.headers) {
    if (!is_valid_header_value(header.value)) {
      return std::unexpected(
          make_error(ErrorKind::invalid_request, "invalid value for header " + header.name + ": control character"));
    }
  }

  // Options of the previous hop, such as NOBODY or CUSTOMREQUEST, would otherwise carry over. The
  // handle keeps its open connections.
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_CURLU, setup.url.get());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, setup.error_buffer);
  if (deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    // libcurl takes a timeout of 0 as no limit, so an expired deadline has to fail here. The cast
    // drops fractions: less than 1 ms left counts as expired.
    if (left <= 0) return std::unexpected(make_error(ErrorKind::timed_out, "operation timed out"));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
  }

  bool has_content_type = false;
  for (const auto& header : hop.headers) {
    if (iequals(header.name, "Content-Type")) has_content_type = true;
    // libcurl reads "Name:" with nothing behind it as an order to leave the header out; "Name;"
    // sends it with an empty value.
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    setup.header_list = curl_slist_append(setup.header_list, line.c_str());
  }
  // The client adds no headers of its own beyond Host, Accept and the body's length.
  if (!has_content_type) setup.header_list = curl_slist_append(setup.header_list, "Content-Type:");
  // Removes the Expect header, with which libcurl may hold back a larger body until the server
  // answers 100.
  setup.header_list = curl_slist_append(setup.header_list, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, setup.header_list);

  if (hop.method == "GET" && !hop.body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD" && !hop.body) {
    // NOBODY also tells libcurl to expect no body; with HEAD set as a mere custom method it would
    // wait for one.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    // libcurl resends a request whose kept connection closes before any answer; a write that
    // reached the server must never go twice, so it always opens a connection of its own.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    if (hop.body || hop.method == "POST") {
      const std::string empty;
      const std::string& body = hop.body ? *hop.body : empty;
      // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once. Bodies
      // with zero bytes thus stay whole.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.data());
      // Setting post fields makes the request a POST; this replaces only the method word.
      if (hop.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
  }
  return {};
}

}  // namespace quon::http_client::detail
