#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quon::cli_install {

// One GET with a client of its own: default settings (proxies from the environment, up to 10
// redirects in a row, no user agent), http and https only, also across redirects. The time-out
// covers the whole exchange. A body longer than max_bytes is a failure to read the body.
// Fails with the install command's download texts.
std::expected<std::string, std::string> download_bytes(std::string_view url, std::chrono::seconds timeout,
                                                       std::size_t max_bytes);

}  // namespace quon::cli_install
