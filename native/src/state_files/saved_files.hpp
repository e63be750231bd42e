#pragma once

#include <filesystem>
#include <vector>

#include "framework/app_handle.hpp"

namespace quon::state_files {

// The state files this module saves (config.json, pairing.json, install_role.json), as far as
// their folders can be told; nothing is created.
std::vector<std::filesystem::path> saved_state_files(const framework::AppHandle& app);

}  // namespace quon::state_files
