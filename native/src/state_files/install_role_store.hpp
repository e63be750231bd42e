#pragma once

#include <expected>
#include <optional>
#include <string>

#include "framework/app_handle.hpp"
#include "records/install_role_record.hpp"

namespace quon::state_files {

// install_role.json in the command-line program's home, replaced atomically in its pretty form.
std::expected<void, std::string> save_install_role_file(const framework::AppHandle& app,
                                                        const records::InstallRoleRecord& record);

// The record, or none when there is no file or it holds null.
std::expected<std::optional<records::InstallRoleRecord>, std::string> load_install_role_file(
    const framework::AppHandle& app);

}  // namespace quon::state_files
