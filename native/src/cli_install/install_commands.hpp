#pragma once

#include <span>

#include "framework/command.hpp"

namespace quon::cli_install {

// spawn_quon_install_cli, spawn_quon_apply_role, load_install_role, save_install_role.
std::span<const framework::CommandRow> install_command_rows();

}  // namespace quon::cli_install
