#pragma once

// Reads from the agent gateway: one authenticated GET whose body reaches the page unread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http_client/redirect_policy.hpp"

namespace quon::gateway {

inline constexpr std::chrono::milliseconds kGatewayReadTimeout = std::chrono::seconds(15);
inline constexpr std::uint32_t kDefaultMessageLimit = 500;

// "gated" (exactly) sends the token as a bearer token, every other mode in X-Korvel-Session-Token.
http_client::Header gateway_auth_header(std::string_view mode, std::string_view session_token);

std::string sessions_path(const std::optional<std::string>& profile);
std::string session_search_path(std::string_view q, const std::optional<std::string>& profile);
// The session id is percent-encoded, so it stays one path segment.
std::string session_messages_path(std::string_view session_id, const std::optional<std::string>& profile,
                                  std::optional<std::uint32_t> limit, std::uint32_t offset);

std::expected<std::string, std::string> korvel_get(std::string_view gateway_url, std::string_view path,
                                                   std::string_view session_token, std::string_view mode,
                                                   std::chrono::milliseconds timeout = kGatewayReadTimeout);

}  // namespace quon::gateway
