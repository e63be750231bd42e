/*
 * Performs one blocking GET with a fresh libcurl easy handle and gathers the result through
 * callbacks that share a Transfer on the caller's stack. Header lines come first and track whether
 * the current answer's headers are complete; body chunks then fix the status, fire the start hook
 * and are appended. A callback ends the exchange early by its return value, after noting the
 * reason in the Transfer where the result code alone would not tell it. Once libcurl returns, code
 * and notes are merged into the outcome.
 */
#include "http_client/download.hpp"

#include <curl/curl.h>

#include <memory>

#include "http_client/curl_global.hpp"

namespace quon::http_client {

namespace {

struct Transfer {
  const DownloadOptions* options = nullptr;
  CURL* curl = nullptr;
  DownloadOutcome outcome;
  bool started = false;
  bool rejected_status = false;

  // The status is known once the body begins; the progress hook hears of it then.
  void start_once() {
    if (started) return;
    started = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.status);
    if (!outcome.success() || !options->on_start) return;
    // Stays -1 when the answer announces no length, which on_start receives as nullopt; an
    // announced 0 is passed on as 0.
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    options->on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A status line opens a new answer (a redirect's or the final one); a blank line ends it.
  if (line.starts_with("HTTP/")) transfer->outcome.headers_done = false;
  if (line == "\r\n" || line == "\n") transfer->outcome.headers_done = true;
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  transfer->start_once();
  // The status decides before the body: an error answer's body is never read.
  if (!transfer->outcome.success()) {
    // Returning 0 makes libcurl report a write error; this flag keeps that deliberate end from
    // being recorded as a transport failure.
    transfer->rejected_status = true;
    return 0;
  }
  auto& body = transfer->outcome.body;
  // Subtracting cannot wrap, since the body never grows past max_bytes, whereas adding n to the
  // size could. With a limit of 10 and 8 bytes held, a chunk of 3 exceeds the remaining 2 and is
  // refused whole.
  if (n > transfer->options->max_bytes - body.size()) {
    transfer->outcome.too_large = true;
    return 0;
  }
  body.append(data, n);
  if (transfer->options->on_chunk && n > 0) transfer->options->on_chunk(n);
  return n;
}

// A non-zero return makes libcurl end with CURLE_ABORTED_BY_CALLBACK, which download turns into
// stopped.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  return transfer->options->stop.stop_requested() ? 1 : 0;
}

}  // namespace

DownloadOutcome download(std::string_view url, const DownloadOptions& options) {
  DownloadOutcome failed;
  if (!curl_global_ready()) {
    failed.failure = "the HTTP library could not start";
    return failed;
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    failed.failure = "curl_easy_init failed";
    return failed;
  }
  CURL* c = curl.get();
  Transfer transfer{&options, c, {}};
  char error[CURL_ERROR_SIZE] = {};
  const std::string url_text(url);

  curl_easy_setopt(c, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
  if (options.direct_to_loopback) curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  if (options.user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent->c_str());
  if (options.connect_timeout) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
  }
  if (options.total_timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout->count()));
  if (options.stall_timeout) {
    // Less than one byte per second, sustained for the stall time, counts as stalled.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout->count()));
  }
  // Refuses an announced length before the body arrives; on_body catches unannounced ones. libcurl
  // reads 0 as no limit, so then on_body alone refuses the first byte.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // Without this libcurl never calls on_progress, and a stop request would go unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(c);
  auto& outcome = transfer.outcome;
  // An empty body never reached the body hook.
  if (code == CURLE_OK) transfer.start_once();
  // Read again because a transfer that ended before its body, such as one refused for its
  // announced length, never ran start_once.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &outcome.status);
  if (code == CURLE_FILESIZE_EXCEEDED) outcome.too_large = true;
  if (code == CURLE_ABORTED_BY_CALLBACK) outcome.stopped = true;
  if (code != CURLE_OK && !transfer.rejected_status) {
    outcome.failure = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
  }
  return std::move(outcome);
}

}  // namespace quon::http_client
