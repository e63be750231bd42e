#pragma once

// Log-in to a gateway, WebSocket tickets and the reachability probe.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "http_client/redirect_policy.hpp"
#include "json/json_value.hpp"
#include "records/service_records.hpp"

namespace quon::gateway {

inline constexpr std::chrono::milliseconds kGatewayProbeTimeout = std::chrono::seconds(10);

// The name of the first provider whose supports_password is the boolean true.
std::optional<std::string> password_provider(const json::Json& document);

std::string login_error_text(int status);

// Set-Cookie values in arrival order, leaving out any with a byte outside tab and 0x20-0x7E.
std::vector<std::string> set_cookie_values(const http_client::Headers& headers);

// The session token: __Host- wins over __Secure-, which wins over the bare name; among equal
// names the first non-empty value.
std::optional<std::string> find_session_cookie(const std::vector<std::string>& set_cookies);

std::expected<records::GatewayLoginResult, std::string> login_password(std::string gateway_url, std::string username,
                                                                       std::string password);

std::expected<records::WsTicketResult, std::string> mint_ws_ticket(std::string gateway_url, std::string access_token);

// Never fails: every outcome is described in the result.
records::GatewayProbeResult probe_gateway(const std::string& gateway_url,
                                          std::chrono::milliseconds timeout = kGatewayProbeTimeout);

}  // namespace quon::gateway
