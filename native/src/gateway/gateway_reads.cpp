/*
 * Builds the paths of the gateway's read endpoints and performs the authenticated GET. The path
 * functions return a path with its query, relative to the gateway; korvel_get joins it to the
 * gateway URL, adds the token header for the mode, and returns the body of a 2xx answer as text.
 * Any other outcome becomes an error message.
 */
#include "gateway/gateway_reads.hpp"

#include "data_service/service_url.hpp"
#include "http_client/client.hpp"
#include "http_client/status_text.hpp"

namespace quon::gateway {

namespace {

// The result starts with "&", so it can only follow a path that already has a query. A missing and
// an empty profile both add nothing.
std::string profile_part(const std::optional<std::string>& profile) {
  if (!profile || profile->empty()) return {};
  return "&profile=" + data_service::percent_encode(*profile);
}

}  // namespace

http_client::Header gateway_auth_header(std::string_view mode, std::string_view session_token) {
  if (mode == "gated") return {"Authorization", "Bearer " + std::string(session_token)};
  return {"X-Korvel-Session-Token", std::string(session_token)};
}

std::string sessions_path(const std::optional<std::string>& profile) {
  return "/api/sessions?limit=100&order=recent&archived=exclude" + profile_part(profile);
}

// The search text is escaped so that a "&" or "#" in it cannot end the q parameter.
std::string session_search_path(std::string_view q, const std::optional<std::string>& profile) {
  return "/api/sessions/search?q=" + data_service::percent_encode(q) + "&limit=50" + profile_part(profile);
}

// With id "abc", no limit, offset 0 and no profile the result is
// /api/sessions/abc/messages?limit=500&offset=0&order=latest.
std::string session_messages_path(std::string_view session_id, const std::optional<std::string>& profile,
                                  std::optional<std::uint32_t> limit, std::uint32_t offset) {
  return "/api/sessions/" + data_service::percent_encode(session_id) +
         "/messages?limit=" + std::to_string(limit.value_or(kDefaultMessageLimit)) +
         "&offset=" + std::to_string(offset) + "&order=latest" + profile_part(profile);
}

std::expected<std::string, std::string> korvel_get(std::string_view gateway_url, std::string_view path,
                                                   std::string_view session_token, std::string_view mode,
                                                   std::chrono::milliseconds timeout) {
  http_client::Request request;
  request.url = data_service::service_url(gateway_url, path);
  request.headers.push_back(gateway_auth_header(mode, session_token));
  // send turns this into one deadline, which any redirects share.
  request.timeout = timeout;
  auto response = http_client::default_redirect_client().send(std::move(request));
  if (!response) return std::unexpected("korvel HTTP GET failed: " + response.error().message);
  int status = response->status();
  if (status < 200 || status > 299) {
    return std::unexpected("korvel " + std::string(path) + " failed: HTTP " + http_client::status_text(status));
  }
  auto body = response->text();
  if (!body) return std::unexpected("korvel response read failed: " + body.error().message);
  // The string is moved out because body carries a different error type and cannot be returned as
  // it is.
  return std::move(*body);
}

}  // namespace quon::gateway
