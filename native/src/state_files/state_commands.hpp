#pragma once

#include <span>

#include "framework/command.hpp"

namespace quon::state_files {

// load_config, save_config, save_onboard_pairing, load_onboard_pairing, clear_onboard_pairing, load_serve_state.
std::span<const framework::CommandRow> state_command_rows();

}  // namespace quon::state_files
