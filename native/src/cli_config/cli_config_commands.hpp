#pragma once

#include <span>
#include <string_view>

#include "cli_config/cli_command.hpp"
#include "json/json_value.hpp"

namespace quon::cli_config {

// Every CLI-backed command of the mail profile adaptation, account key and scheduled jobs,
// mail settings and templates, skills and profiles, language model and business profile.
std::span<const CliCommand> cli_config_commands();
std::span<const framework::CommandRow> cli_config_command_rows();

// The run a command would start for these arguments, or the argument error; nothing runs.
PlanResult plan_cli_call(std::string_view command, const json::Json& args);

}  // namespace quon::cli_config
