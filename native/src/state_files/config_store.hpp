#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "framework/app_handle.hpp"
#include "records/quon_config.hpp"

namespace quon::state_files {

// Path of config.json in the app config directory, which is created (with parents) on every call.
std::expected<std::filesystem::path, std::string> config_file_path(const framework::AppHandle& app);

// The stored record, or the defaults when the file does not exist.
std::expected<records::QuonConfig, std::string> load_config_file(const framework::AppHandle& app);

// Replaces config.json atomically through a temporary file of its own beside it.
std::expected<void, std::string> write_config_file(const framework::AppHandle& app, const records::QuonConfig& config);

// The pretty layout of config.json.
std::string config_file_text(const records::QuonConfig& config);

}  // namespace quon::state_files
