/*
 * Works out what a 3xx answer leads to: next_hop turns the current request, the status and the
 * resolved Location into the next request, an error, or nothing when the answer is final. It reads
 * both URLs through origin_of, which leans on libcurl's URL parser, and compares the results to
 * decide whether credential headers go along. No state is kept between calls, so the caller counts
 * the redirects and passes the number in.
 */
#include "http_client/redirect_policy.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace quon::http_client {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, hence the unsigned char parameter.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The part is copied because curl_url_get hands over memory that must go back through curl_free.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

bool is_method(std::string_view method, std::string_view name) { return method == name; }

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::optional<Origin> origin_of(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  // CURLU_DEFAULT_PORT fills in the scheme's port, so an https URL without a port and one with
  // :443 have equal origins.
  auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  std::string s = lower(*scheme);
  if (s != "http" && s != "https") return std::nullopt;
  return Origin{s, lower(*host), std::stoi(*port)};
}

bool is_credential_header(std::string_view name) {
  return iequals(name, "Authorization") || iequals(name, "X-Korvel-Session-Token") || iequals(name, "Cookie") ||
         iequals(name, "Proxy-Authorization");
}

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

std::expected<std::optional<Hop>, std::string> next_hop(const Hop& current, int status,
                                                        const std::optional<std::string>& location,
                                                        RedirectPolicy policy, int redirects_so_far) {
  if (policy == RedirectPolicy::none) return std::nullopt;
  bool to_get = false;
  switch (status) {
    case 301:
    case 302:
      // Only POST becomes GET here; a PUT answered with 301 is repeated as PUT with its body.
      to_get = is_method(current.method, "POST");
      break;
    case 303:
      to_get = !is_method(current.method, "HEAD");
      break;
    case 307:
    case 308:
      break;
    default:
      return std::nullopt;
  }
  if (!location) return std::nullopt;
  // With 10 redirects already followed, the next one is refused. A 3xx without Location has
  // returned above and stays a final answer even at the limit.
  if (redirects_so_far >= kMaxRedirects) {
    return std::unexpected("too many redirects: more than " + std::to_string(kMaxRedirects) + " in a row");
  }
  auto target = origin_of(*location);
  if (!target) return std::unexpected("redirect to a URL that is not http or https: " + *location);

  Hop next;
  next.url = *location;
  next.method = to_get ? "GET" : current.method;
  if (!to_get) next.body = current.body;
  // A change of scheme, host or port counts, so moving from https to http on one host drops
  // credentials too.
  bool leaves_origin = origin_of(current.url) != target;
  for (const auto& header : current.headers) {
    if (leaves_origin && is_credential_header(header.name)) continue;
    // A body dropped by the change to GET takes its description with it.
    if (to_get && (iequals(header.name, "Content-Type") || iequals(header.name, "Content-Length"))) continue;
    next.headers.push_back(header);
  }
  return next;
}

}  // namespace quon::http_client
