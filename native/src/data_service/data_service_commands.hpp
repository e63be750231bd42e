#pragma once

#include <span>

#include "framework/command.hpp"

namespace quon::data_service {

// fetch_data_view, get_data_service_raw, put/patch/post_data_service, fetch_cron_executions,
// login_data_service, probe_data_service.
std::span<const framework::CommandRow> data_service_command_rows();

}  // namespace quon::data_service
