#pragma once

#include <span>

#include "framework/command.hpp"

namespace quon::gateway {

// fetch_sessions, fetch_session_search, fetch_session_messages, fetch_cron_jobs,
// mint_ws_ticket, login_password, probe_gateway.
std::span<const framework::CommandRow> gateway_command_rows();

}  // namespace quon::gateway
