#include "cli_install/download_bytes.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "http_client/status_text.hpp"

namespace quon::cli_install {

namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Transfer {
  CURL* curl = nullptr;
  std::size_t max_bytes = 0;
  std::string body;
  bool headers_done = false;  // the final response's headers have all arrived
  bool too_large = false;
  bool rejected_status = false;
};

long response_code(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

bool is_success(long code) { return code >= 200 && code <= 299; }

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A status line opens a new response (a redirect's or the final one); a blank line ends it.
  if (line.starts_with("HTTP/")) transfer->headers_done = false;
  if (line == "\r\n" || line == "\n") transfer->headers_done = true;
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // The status decides before the body: an error answer's body is never read.
  if (!is_success(response_code(transfer->curl))) {
    transfer->rejected_status = true;
    return 0;
  }
  if (n > transfer->max_bytes - transfer->body.size()) {
    transfer->too_large = true;
    return 0;
  }
  transfer->body.append(data, n);
  return n;
}

std::string quoted_url(std::string_view url) { return "（" + std::string(url) + "）"; }

}  // namespace

std::expected<std::string, std::string> download_bytes(std::string_view url, std::chrono::seconds timeout,
                                                       std::size_t max_bytes) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("HTTP 客户端构建失败：curl_easy_init failed"));

  Transfer transfer;
  transfer.curl = curl.get();
  transfer.max_bytes = max_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string url_text(url);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(timeout).count()));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  CURLcode result = curl_easy_perform(c);
  long status = response_code(c);

  auto status_failure = [&] {
    return std::unexpected("下载失败" + quoted_url(url) + "：HTTP " +
                           http_client::status_text(static_cast<int>(status)));
  };
  if (transfer.rejected_status) return status_failure();
  if (result == CURLE_OK) {
    if (!is_success(status)) return status_failure();
    return std::move(transfer.body);
  }
  if (transfer.too_large || result == CURLE_FILESIZE_EXCEEDED) {
    if (status != 0 && !is_success(status) && (status < 300 || status > 399)) return status_failure();
    return std::unexpected("读取响应体失败" + quoted_url(url) + "：response body exceeds the limit of " +
                           std::to_string(max_bytes) + " bytes");
  }
  std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(result);
  // Once the final answer's headers are in, what fails is the reading of its body.
  if (transfer.headers_done && is_success(status)) {
    return std::unexpected("读取响应体失败" + quoted_url(url) + "：" + detail);
  }
  return std::unexpected("下载失败" + quoted_url(url) + "：" + detail);
}

}  // namespace quon::cli_install
