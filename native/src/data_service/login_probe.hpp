#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "json/json_value.hpp"
#include "records/service_records.hpp"

namespace quon::data_service {

inline constexpr std::chrono::milliseconds kLoginTimeout = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds kProbeTimeout = std::chrono::seconds(10);

// The probe's fields from a health answer: healthy only for the exact status "ok".
records::DataServiceProbeResult parse_health(const json::Json& value);

std::expected<std::string, std::string> require_expires_at(const std::optional<std::string>& expires_at);

std::expected<records::DataServiceLoginResult, std::string> login_data_service(
    std::string data_service_url, std::string username, std::string password,
    std::chrono::milliseconds timeout = kLoginTimeout);

// Never fails: every failure is described in the result.
records::DataServiceProbeResult probe_data_service(const std::string& data_service_url,
                                                   std::chrono::milliseconds timeout = kProbeTimeout);

}  // namespace quon::data_service
