/*
 * Offers the install and role functions to the framework as named commands. Each handler takes the
 * app handle and its decoded arguments, calls the function that does the work and passes on its
 * failure; kRows ties the handlers to their names, and install_command_rows hands the table out.
 */
#include "cli_install/install_commands.hpp"

#include "cli_install/install_cli.hpp"
#include "cli_install/role_apply.hpp"
#include "state_files/install_role_store.hpp"

namespace quon::cli_install {

namespace {

using framework::AppHandle;
using framework::JsonText;
using framework::Unit;

// Settings are fetched on each call, so a replacement made through use_release_settings applies
// from the next install.
std::expected<records::CliInstallResult, records::InstallError> spawn_quon_install_cli(AppHandle app) {
  return install_cli(app, release_settings());
}

std::expected<JsonText, std::string> load_install_role(AppHandle app) {
  auto record = state_files::load_install_role_file(app);
  if (!record) return std::unexpected(record.error());
  return JsonText{records::install_role_record_value(*record)};
}

std::expected<Unit, std::string> save_install_role(AppHandle app, records::InstallRoleRecord record) {
  if (auto saved = state_files::save_install_role_file(app, record); !saved) return std::unexpected(saved.error());
  return Unit{};
}

std::expected<records::RoleApplyResult, std::string> spawn_quon_apply_role(AppHandle app, records::DeploymentRole role,
                                                                           records::RoleApplyMode mode) {
  return apply_role(app, role, mode);
}

using framework::async_command;

// The names in braces stand in the order of the handler's parameters; keep both in step when a
// signature changes.
constexpr framework::CommandRow kRows[] = {
    async_command<&spawn_quon_install_cli>("spawn_quon_install_cli", {"app"}),
    async_command<&spawn_quon_apply_role>("spawn_quon_apply_role", {"app", "role", "mode"}),
    async_command<&load_install_role>("load_install_role", {"app"}),
    async_command<&save_install_role>("save_install_role", {"app", "record"}),
};

}  // namespace

// The table has static storage, so the span stays valid for the life of the process.
std::span<const framework::CommandRow> install_command_rows() { return kRows; }

}  // namespace quon::cli_install
