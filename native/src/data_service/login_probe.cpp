/*
 * Signs in to the data service and checks its health, each with one blocking request and a
 * timeout. Both go through the same order of checks: transport failure, status outside 200 to 299,
 * unreadable body, invalid JSON, then the members, and the first that fails gives the error text.
 * Login returns that text as the unexpected value, while the probe puts it into the result's error
 * field.
 */
#include "data_service/login_probe.hpp"

#include "data_service/error_model.hpp"
#include "data_service/service_url.hpp"
#include "http_client/client.hpp"
#include "http_client/status_text.hpp"
#include "json/text_reader.hpp"

namespace quon::data_service {

namespace {

// Answers nothing for a value that is not an object, so callers can pass any parsed JSON, a list
// or a bare number included.
std::optional<std::string> string_member(const json::Json& value, const char* name) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

records::DataServiceProbeResult unhealthy(std::string error) {
  records::DataServiceProbeResult result;
  result.error = std::move(error);
  return result;
}

}  // namespace

records::DataServiceProbeResult parse_health(const json::Json& value) {
  records::DataServiceProbeResult result;
  auto status = string_member(value, "status");
  // A missing status is an empty optional and so unequal to "ok"; the error then reads "service
  // status: missing", while {"status":"degraded"} gives "service status: degraded".
  result.healthy = status == std::optional<std::string>("ok");
  result.version = string_member(value, "version");
  result.service = string_member(value, "service");
  result.min_client_version = string_member(value, "min_client_version");
  if (!result.healthy) result.error = "service status: " + status.value_or("missing");
  return result;
}

std::expected<std::string, std::string> require_expires_at(const std::optional<std::string>& expires_at) {
  if (!expires_at) return std::unexpected("login response missing expires_at");
  return *expires_at;
}

std::expected<records::DataServiceLoginResult, std::string> login_data_service(std::string data_service_url,
                                                                               std::string username,
                                                                               std::string password,
                                                                               std::chrono::milliseconds timeout) {
  json::Json credentials = {{"password", std::move(password)}, {"username", std::move(username)}};
  http_client::Request request;
  request.method = "POST";
  request.url = service_url(data_service_url, "/api/auth/login");
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json::dump_compact(credentials);
  request.timeout = timeout;

  // A redirect is not followed here, unlike in the probe, so a 3xx status ends in the "login
  // failed" branch below.
  auto response = http_client::no_redirect_client().send(std::move(request));
  if (!response) return std::unexpected("login request failed: " + response.error().message);
  int status = response->status();
  // Success without a body, answered with a default result. This must come before the body is
  // parsed, because empty text is not JSON and would be reported as a failure.
  if (status == 204) return records::DataServiceLoginResult{};
  if (status < 200 || status > 299) {
    // A body that can't be read is passed on as empty text, which leaves "HTTP" and the status
    // text as the detail.
    auto body = response->text();
    return std::unexpected("login failed: " + extract_error_detail(status, body ? *body : std::string()));
  }
  auto body = response->text();
  if (!body) return std::unexpected("login response read failed: " + body.error().message);
  auto parsed = json::parse_json(*body);
  if (!parsed) return std::unexpected("login response not JSON: " + parsed.error().to_string());
  auto token = string_member(*parsed, "token");
  if (!token) return std::unexpected("login response missing token");
  auto expires_at = require_expires_at(string_member(*parsed, "expires_at"));
  if (!expires_at) return std::unexpected(expires_at.error());
  return records::DataServiceLoginResult{std::move(*token), std::move(*expires_at)};
}

records::DataServiceProbeResult probe_data_service(const std::string& data_service_url,
                                                   std::chrono::milliseconds timeout) {
  http_client::Request request;
  request.url = service_url(data_service_url, "/health");
  request.timeout = timeout;
  auto response = http_client::default_redirect_client().send(std::move(request));
  if (!response) return unhealthy(response.error().message);
  int status = response->status();
  // The body of a refused health check is not read; the status text is the whole error.
  if (status < 200 || status > 299) return unhealthy("HTTP " + http_client::status_text(status));
  auto body = response->text();
  if (!body) return unhealthy("health response read failed: " + body.error().message);
  auto parsed = json::parse_json(*body);
  if (!parsed) return unhealthy("health response not JSON: " + parsed.error().to_string());
  return parse_health(*parsed);
}

}  // namespace quon::data_service
