#pragma once

// What a client does with a 3xx answer: pure decisions over plain values, so the transport
// only carries them out.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quon::http_client {

enum class RedirectPolicy {
  none,    // a 3xx answer is handed to the caller unchanged
  follow,  // followed, at most kMaxRedirects in a row
};

inline constexpr int kMaxRedirects = 10;

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = 0;        // the scheme's default when the URL names none
  friend bool operator==(const Origin&, const Origin&) = default;
};

// Only absolute http and https URLs have an origin here.
std::optional<Origin> origin_of(std::string_view url);

// Headers that carry credentials and must not travel to another origin.
bool is_credential_header(std::string_view name);

// Header values may not hold control characters other than tab (a line break would end the
// header and start another).
bool is_valid_header_value(std::string_view value);

bool iequals(std::string_view a, std::string_view b);

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

// One hop of a request as the redirect logic sees it.
struct Hop {
  std::string method;
  std::string url;
  Headers headers;
  std::optional<std::string> body;
};

// The next hop for an answer with this status whose Location resolved to `location` (absolute,
// or nullopt when there was none or it did not resolve). nullopt: the answer is the final one.
// An error: the redirect may not be followed and the request fails.
std::expected<std::optional<Hop>, std::string> next_hop(const Hop& current, int status,
                                                        const std::optional<std::string>& location,
                                                        RedirectPolicy policy, int redirects_so_far);

}  // namespace quon::http_client
