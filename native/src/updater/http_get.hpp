#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quon::updater {

struct HttpGetOptions {
  std::chrono::seconds connect_timeout{15};
  // Whole request; none for downloads, which are instead ended when they stall.
  std::optional<std::chrono::seconds> total_timeout;
  std::chrono::seconds stall_timeout{60};
  std::size_t max_bytes = 1 << 20;
  // For a successful answer only: once before its body, with the announced length if any...
  std::function<void(std::optional<std::uint64_t>)> on_start;
  // ...and once per chunk of the body as it arrives.
  std::function<void(std::size_t)> on_chunk;
  std::stop_token stop;
};

struct HttpAnswer {
  long status = 0;
  std::vector<std::uint8_t> body;
};

// A GET over http or https following up to five redirects (never to another scheme), with
// proxies from the environment except for loopback. Transport failures are errors; any HTTP
// status is an answer.
std::expected<HttpAnswer, std::string> http_get(const std::string& url, const HttpGetOptions& options);

}  // namespace quon::updater
