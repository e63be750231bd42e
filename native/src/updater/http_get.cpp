#include "updater/http_get.hpp"

#include <curl/curl.h>

#include <memory>

namespace quon::updater {

namespace {

struct Transfer {
  const HttpGetOptions* options;
  CURL* curl;
  HttpAnswer answer;
  bool started = false;
  bool too_large = false;

  bool success() const { return answer.status >= 200 && answer.status < 300; }

  void start_once() {
    if (started) return;
    started = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    if (!success() || !options->on_start) return;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    options->on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->start_once();
  if (t->answer.body.size() + n > t->options->max_bytes) {
    t->too_large = true;
    return 0;
  }
  t->answer.body.insert(t->answer.body.end(), data, data + n);
  if (t->success() && t->options->on_chunk && n > 0) t->options->on_chunk(n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->options->stop.stop_requested() ? 1 : 0;
}

}  // namespace

std::expected<HttpAnswer, std::string> http_get(const std::string& url, const HttpGetOptions& options) {
  static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialized) return std::unexpected(std::string("the HTTP library could not start"));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("the HTTP library could not start"));
  CURL* c = curl.get();
  Transfer transfer{&options, c, {}};
  char error[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(c, CURLOPT_USERAGENT, "quon-desktop-updater");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  if (options.total_timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(options.total_timeout->count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  CURLcode code = curl_easy_perform(c);
  if (transfer.too_large) {
    return std::unexpected(url + " sent more than " + std::to_string(options.max_bytes) + " bytes");
  }
  if (code == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(url + ": cancelled");
  if (code != CURLE_OK) {
    return std::unexpected(url + ": " + (error[0] ? std::string(error) : std::string(curl_easy_strerror(code))));
  }
  transfer.start_once();
  return std::move(transfer.answer);
}

}  // namespace quon::updater
