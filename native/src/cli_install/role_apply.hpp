#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "framework/app_handle.hpp"
#include "records/cli_records.hpp"

namespace quon::cli_install {

// The program the role steps run: the serve state's pointer, or, when there is none, the
// place where the install command puts quon.exe.
std::expected<std::filesystem::path, std::string> find_role_program(const framework::AppHandle& app);

// Puts the machine into the role: runs the plan's steps one after another, each once through
// the runner with its 600 s time-out, and answers every step's outcome. A step that exits
// non-zero or times out does not stop the plan; a step that cannot be run ends it.
std::expected<records::RoleApplyResult, std::string> apply_role(const framework::AppHandle& app,
                                                                records::DeploymentRole role,
                                                                records::RoleApplyMode mode);

}  // namespace quon::cli_install
