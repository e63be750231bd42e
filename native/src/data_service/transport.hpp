#pragma once

// The data-service transport: one request on the shared client that follows redirects,
// answering the body text on a 2xx status and a DataServiceError otherwise.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_value.hpp"
#include "records/service_records.hpp"

namespace quon::data_service {

using BodyResult = std::expected<std::string, records::DataServiceError>;

inline constexpr std::chrono::milliseconds kGetTimeout = std::chrono::seconds(15);
inline constexpr std::chrono::milliseconds kSendTimeout = std::chrono::seconds(20);

enum class SendMethod { put, patch, post };

// A token, when given (an empty one too), travels as "Authorization: Bearer {token}".
BodyResult data_service_get(std::string_view base, std::string_view path, const std::optional<std::string>& token,
                            std::chrono::milliseconds timeout = kGetTimeout);

// The payload goes as compact JSON with Content-Type application/json.
BodyResult data_service_send_json(SendMethod method, std::string_view base, std::string_view path,
                                  const json::Json& payload, const std::optional<std::string>& token,
                                  std::chrono::milliseconds timeout = kSendTimeout);

}  // namespace quon::data_service
