#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "records/service_records.hpp"

namespace quon::data_service {

// A page-chosen path must lie under /api/v1/, use only [A-Za-z0-9/=?&%._~-], and have no
// "." or ".." segment (also when percent-encoded), so it cannot climb out of /api/v1/.
std::expected<void, records::DataServiceError> validate_data_service_path(std::string_view path);

std::expected<std::string, records::DataServiceError> cron_executions_path(std::string_view job_id, std::uint32_t limit,
                                                                           std::uint32_t offset);

}  // namespace quon::data_service
