/*
 * Downloads a URL into memory and turns each way it can fail into one of two texts: the download
 * failed, or its body could not be read.
 */
#include "cli_install/download_bytes.hpp"

#include "http_client/download.hpp"
#include "http_client/status_text.hpp"

namespace quon::cli_install {

namespace {

std::string quoted_url(std::string_view url) { return "（" + std::string(url) + "）"; }

}  // namespace

std::expected<std::string, std::string> download_bytes(std::string_view url, std::chrono::seconds timeout,
                                                       std::size_t max_bytes) {
  http_client::DownloadOptions options;
  options.max_redirects = 10;
  options.total_timeout = timeout;
  options.max_bytes = max_bytes;
  auto outcome = http_client::download(url, options);

  const long status = outcome.status;
  auto status_failure = [&] {
    return std::unexpected("下载失败" + quoted_url(url) + "：HTTP " +
                           http_client::status_text(static_cast<int>(status)));
  };
  if (outcome.too_large) {
    // A refused request is reported by its status even when its body was too long: 404 gives the
    // HTTP text, while 200, 302 or no status at all gives the size limit.
    if (status != 0 && !outcome.success() && (status < 300 || status > 399)) return status_failure();
    return std::unexpected("读取响应体失败" + quoted_url(url) + "：response body exceeds the limit of " +
                           std::to_string(max_bytes) + " bytes");
  }
  if (!outcome.failure) {
    if (!outcome.success()) return status_failure();
    return std::move(outcome.body);
  }
  // Once the final answer's headers are in, what fails is the reading of its body.
  if (outcome.headers_done && outcome.success()) {
    return std::unexpected("读取响应体失败" + quoted_url(url) + "：" + *outcome.failure);
  }
  // What is left failed before the final headers came, or under a status that is not a success.
  return std::unexpected("下载失败" + quoted_url(url) + "：" + *outcome.failure);
}

}  // namespace quon::cli_install
