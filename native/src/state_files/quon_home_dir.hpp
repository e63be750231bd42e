#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "framework/app_handle.hpp"

namespace quon::state_files {

// The command-line program's home: QUON_HOME when set and not empty, else ~/.quon.
// The user's home folder is resolved first, so its failure wins even when QUON_HOME is set.
// Nothing is created or checked.
std::expected<std::filesystem::path, std::string> quon_home_dir(const framework::AppHandle& app);

}  // namespace quon::state_files
