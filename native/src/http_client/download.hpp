#pragma once

// Whole-file downloads from the internet (releases of the command-line program and of this
// program): one transfer on the calling thread, redirects followed, the body held in memory.
// Callers turn the outcome into their own texts.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quon::http_client {

struct DownloadOptions {
  int max_redirects = 10;
  std::optional<std::chrono::milliseconds> connect_timeout;
  // The whole exchange; none leaves only the stall limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Ends a transfer that receives nothing for this long.
  std::optional<std::chrono::seconds> stall_timeout;
  // A body announced or found longer fails as too large.
  std::size_t max_bytes = 0;
  // Proxies from the environment apply, except to loopback when this is set.
  bool direct_to_loopback = false;
  std::optional<std::string> user_agent;
  // For a successful answer: once before its body, with the announced length if any...
  std::function<void(std::optional<std::uint64_t>)> on_start;
  // ...and once per chunk of the body as it arrives.
  std::function<void(std::size_t)> on_chunk;
  std::stop_token stop;
};

struct DownloadOutcome {
  // The final answer's status; 0 when none arrived. An answer other than 2xx ends before its
  // body, which is then empty.
  long status = 0;
  std::string body;
  bool headers_done = false;  // the final answer's headers had all arrived
  bool too_large = false;
  bool stopped = false;  // the stop token ended it
  // What went wrong in the transport (libcurl's text); none when the exchange completed or only
  // a status other than 2xx ended it.
  std::optional<std::string> failure;

  bool success() const { return status >= 200 && status <= 299; }
};

// A GET over http or https only, redirects included. Fails (failure set, status 0) when the
// HTTP library cannot start.
DownloadOutcome download(std::string_view url, const DownloadOptions& options);

}  // namespace quon::http_client
