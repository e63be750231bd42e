/*
 * Logs in to a gateway with a password, trades an access token for a WebSocket ticket, and probes
 * whether a gateway answers. login_password makes two requests: it reads the provider list, lets
 * password_provider pick one, posts the credentials, and takes the token from the Set-Cookie
 * headers of the answer. Login and ticket requests go through the client that follows no
 * redirects, while the probe uses the one that does. Failures come back as message texts, each
 * naming the step that failed.
 */
#include "gateway/gateway_access.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "data_service/service_url.hpp"
#include "http_client/client.hpp"
#include "http_client/status_text.hpp"
#include "json/text_reader.hpp"

namespace quon::gateway {

namespace {

// The order is the priority: find_session_cookie tries the names from first to last.
constexpr std::array<std::string_view, 3> kSessionCookieNames{"__Host-korvel_session_at", "__Secure-korvel_session_at",
                                                              "korvel_session_at"};

// Strips spaces and tabs only. The result is a view into the input, so it lives no longer than the
// input does.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace

std::optional<std::string> password_provider(const json::Json& document) {
  if (!document.is_object()) return std::nullopt;
  auto providers = document.find("providers");
  if (providers == document.end() || !providers->is_array()) return std::nullopt;
  for (const auto& provider : *providers) {
    // An entry of the wrong shape is skipped, not treated as an error, so it cannot hide a usable
    // provider later in the list.
    if (!provider.is_object()) continue;
    auto supports = provider.find("supports_password");
    auto name = provider.find("name");
    if (supports == provider.end() || !supports->is_boolean() || !supports->get<bool>()) continue;
    if (name == provider.end() || !name->is_string()) continue;
    return name->get<std::string>();
  }
  return std::nullopt;
}

std::string login_error_text(int status) {
  switch (status) {
    case 401:
      return "invalid credentials";
    case 404:
      return "unknown provider";
    case 429:
      return "too many login attempts, try later";
    case 503:
      return "gateway provider unreachable";
    default:
      return "login failed: HTTP " + http_client::status_text(status);
  }
}

std::vector<std::string> set_cookie_values(const http_client::Headers& headers) {
  std::vector<std::string> values;
  for (const auto& header : headers) {
    if (!http_client::iequals(header.name, "Set-Cookie")) continue;
    bool visible = std::all_of(header.value.begin(), header.value.end(), [](char ch) {
      auto c = static_cast<unsigned char>(ch);
      return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
    if (visible) values.push_back(header.value);
  }
  return values;
}

std::optional<std::string> find_session_cookie(const std::vector<std::string>& set_cookies) {
  // The names form the outer loop, so a better name wins even when its cookie arrived last. With
  // the loops swapped, arrival order would decide.
  for (std::string_view wanted : kSessionCookieNames) {
    for (std::string_view text : set_cookies) {
      // Attributes are cut off first: "a=b; Path=/" leaves "a=b". Without a semicolon find gives
      // npos and the whole text is kept.
      std::string_view pair = text.substr(0, text.find(';'));
      std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      // Only the first "=" divides the pair, so a value may contain more of them: "a=b=c" gives
      // the value "b=c".
      std::string_view name = trim(pair.substr(0, eq));
      std::string_view value = trim(pair.substr(eq + 1));
      // An empty value, as sent to clear a cookie, is passed over and the search goes on.
      if (name == wanted && !value.empty()) return std::string(value);
    }
  }
  return std::nullopt;
}

// Returns the session token as the result. The provider name must be fetched first because the
// login body has to carry it; if any step fails, the later ones are not run.
std::expected<records::GatewayLoginResult, std::string> login_password(std::string gateway_url, std::string username,
                                                                       std::string password) {
  auto& client = http_client::no_redirect_client();

  http_client::Request providers_request;
  providers_request.url = data_service::service_url(gateway_url, "/api/auth/providers");
  auto providers = client.send(std::move(providers_request));
  if (!providers) return std::unexpected("failed to fetch providers: " + providers.error().message);
  if (!is_success(providers->status())) {
    return std::unexpected("failed to fetch providers: HTTP " + http_client::status_text(providers->status()));
  }
  auto providers_body = providers->text();
  if (!providers_body) return std::unexpected("providers response not JSON: " + providers_body.error().message);
  auto document = json::parse_json(*providers_body);
  if (!document) return std::unexpected("providers response not JSON: " + document.error().to_string());
  auto provider = password_provider(*document);
  if (!provider) return std::unexpected(std::string("no password provider configured on gateway"));

  // The password, provider and username are moved from here and must not be read afterwards.
  // gateway_url is still needed for the login address, so it stays intact.
  json::Json credentials = {{"next", ""},
                            {"password", std::move(password)},
                            {"provider", std::move(*provider)},
                            {"username", std::move(username)}};
  http_client::Request login_request;
  login_request.method = "POST";
  login_request.url = data_service::service_url(gateway_url, "/auth/password-login");
  login_request.headers.push_back({"Content-Type", "application/json"});
  login_request.body = json::dump_compact(credentials);
  auto login = client.send(std::move(login_request));
  if (!login) return std::unexpected("login request failed: " + login.error().message);
  // Only 2xx counts as success, so a redirect answer ends here as a failed login and its cookies
  // are not read.
  if (!is_success(login->status())) return std::unexpected(login_error_text(login->status()));
  auto token = find_session_cookie(set_cookie_values(login->headers()));
  if (!token) return std::unexpected(std::string("login succeeded but no access_token cookie found"));
  return records::GatewayLoginResult{std::move(*token)};
}

// Sends the access token as a bearer token in a POST without a body and returns the ticket from
// the JSON answer.
std::expected<records::WsTicketResult, std::string> mint_ws_ticket(std::string gateway_url, std::string access_token) {
  http_client::Request request;
  request.method = "POST";
  request.url = data_service::service_url(gateway_url, "/api/auth/ws-ticket");
  request.headers.push_back({"Authorization", "Bearer " + access_token});
  auto response = http_client::no_redirect_client().send(std::move(request));
  if (!response) return std::unexpected("ws-ticket request failed: " + response.error().message);
  if (!is_success(response->status())) {
    return std::unexpected("ws-ticket failed: HTTP " + http_client::status_text(response->status()));
  }
  auto body = response->text();
  if (!body) return std::unexpected("ws-ticket response not JSON: " + body.error().message);
  auto parsed = json::parse_json(*body);
  if (!parsed) return std::unexpected("ws-ticket response not JSON: " + parsed.error().to_string());
  // Valid JSON that is not an object, a missing ticket, one that is not a string and an empty one
  // all end in the same error below.
  if (parsed->is_object()) {
    auto ticket = parsed->find("ticket");
    if (ticket != parsed->end() && ticket->is_string() && !ticket->get<std::string>().empty()) {
      return records::WsTicketResult{ticket->get<std::string>()};
    }
  }
  return std::unexpected(std::string("no ticket in ws-ticket response"));
}

// The first flag of the result tells whether the gateway answered, the second whether it asks for
// log-in, and the text holds the error or the JSON. The HTTP status is not looked at, so an error
// page still counts as an answer: a body that is not JSON gives true, false and the parse message.
records::GatewayProbeResult probe_gateway(const std::string& gateway_url, std::chrono::milliseconds timeout) {
  http_client::Request request;
  request.url = data_service::service_url(gateway_url, "/api/status");
  request.timeout = timeout;
  auto response = http_client::default_redirect_client().send(std::move(request));
  if (!response) return records::GatewayProbeResult{false, false, response.error().message};
  auto body = response->text();
  if (!body) return records::GatewayProbeResult{true, false, "response not JSON: " + body.error().message};
  auto parsed = json::parse_json(*body);
  if (!parsed) return records::GatewayProbeResult{true, false, "response not JSON: " + parsed.error().to_string()};
  bool auth_required = false;
  if (parsed->is_object()) {
    auto flag = parsed->find("auth_required");
    // A missing or non-boolean flag reads as false. The test against end() must come before the
    // iterator is used.
    auth_required = flag != parsed->end() && flag->is_boolean() && flag->get<bool>();
  }
  return records::GatewayProbeResult{true, auth_required, json::dump_compact(*parsed)};
}

}  // namespace quon::gateway
