#pragma once

#include <span>

#include "framework/command.hpp"

namespace quon::cli_spawn {

// spawn_quon_cli_form, spawn_quon_upgrade_check, spawn_quon_upgrade_all and the synchronous
// spawn_quon_mail_profile_adaptation_cancel.
std::span<const framework::CommandRow> cli_spawn_command_rows();

}  // namespace quon::cli_spawn
