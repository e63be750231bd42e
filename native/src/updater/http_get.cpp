/*
 * Runs one GET through the shared download client, adding a fixed policy for redirects, loopback
 * and user agent to the caller's limits and callbacks. The outcome becomes either an answer with
 * status and body or an error text that starts with the URL.
 */
#include "updater/http_get.hpp"

#include "http_client/download.hpp"

namespace quon::updater {

std::expected<HttpAnswer, std::string> http_get(const std::string& url, const HttpGetOptions& options) {
  http_client::DownloadOptions download;
  download.max_redirects = 5;
  download.connect_timeout = options.connect_timeout;
  download.total_timeout = options.total_timeout;
  download.stall_timeout = options.stall_timeout;
  download.max_bytes = options.max_bytes;
  download.direct_to_loopback = true;
  download.user_agent = "quon-desktop-updater";
  download.on_start = options.on_start;
  download.on_chunk = options.on_chunk;
  download.stop = options.stop;

  auto outcome = http_client::download(url, download);
  // Tested before failure, so that an exceeded limit and a cancel keep their own wording.
  if (outcome.too_large)
    return std::unexpected(url + " sent more than " + std::to_string(options.max_bytes) + " bytes");
  if (outcome.stopped) return std::unexpected(url + ": cancelled");
  if (outcome.failure) return std::unexpected(url + ": " + *outcome.failure);
  return HttpAnswer{outcome.status, std::vector<std::uint8_t>(outcome.body.begin(), outcome.body.end())};
}

}  // namespace quon::updater
