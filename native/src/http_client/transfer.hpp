#pragma once

// What the blocking client and the loop client share: how one hop is put on an easy handle and
// how the answer's head is read. Internal to this module.

#include <curl/curl.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http_client/client.hpp"

namespace quon::http_client::detail {

using Clock = std::chrono::steady_clock;

Error make_error(ErrorKind kind, std::string message);

// The first value of the header with this name (case-insensitive).
std::optional<std::string> header_value(const Headers& headers, std::string_view name);

// A body decoded by the charset of the answer's content type (UTF-8 when none).
std::string body_text(std::string_view bytes, const Headers& headers);

// The error of a body over its limit.
Error body_too_large(std::size_t limit);

// The error of a transfer that ended with this result.
Error transfer_error(CURLcode result, const char* error_buffer);

// The status line and header lines of the final answer, as libcurl hands them over line by line.
struct HeadReader {
  int status = 0;
  Headers headers;
  bool done = false;  // the head of an answer with status 200 or more has ended

  void reset();
  void take_line(std::string_view line);
};

// What must outlive the transfer of one hop.
struct HopSetup {
  struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlDeleter> url;
  curl_slist* header_list = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};

  HopSetup() = default;
  HopSetup(const HopSetup&) = delete;
  HopSetup& operator=(const HopSetup&) = delete;
  ~HopSetup() { release(); }
  void release();
};

// Resets the easy handle and sets what every hop sends: the strictly parsed URL, the headers,
// the method and body, no proxy, no redirects of libcurl's own, the time left to the deadline.
// The caller sets the header and body callbacks afterwards.
std::expected<void, Error> configure_hop(CURL* easy, const Hop& hop, std::optional<Clock::time_point> deadline,
                                         HopSetup& setup);

}  // namespace quon::http_client::detail
