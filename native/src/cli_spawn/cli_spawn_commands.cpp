/*
 * Binds four page commands to the command-line program and hands them out as a span over one
 * constant table. The two upgrade commands resolve the executable first and return a failure there
 * before a task is queued; otherwise they build a task and wait for its outcome.
 */
#include "cli_spawn/cli_spawn_commands.hpp"

#include "cli_spawn/cancel_registry.hpp"
#include "cli_spawn/cli_pointer.hpp"
#include "cli_spawn/cli_subcommand.hpp"

namespace quon::cli_spawn {

namespace {

using framework::AppHandle;

std::expected<records::CliFormInfo, std::string> spawn_quon_cli_form(AppHandle app) {
  return cli_form_info(cli_form_fallback(read_cli_pointer(app)));
}

// The desktop version comes from the app itself. A minimum of nothing but white space is trimmed
// to none, so args_upgrade_check leaves its flag out.
CliResult spawn_quon_upgrade_check(AppHandle app, std::optional<std::string> remote_min_client_version) {
  auto program = resolve_cli_binary(app);
  if (!program) return std::unexpected(program.error());
  return await_blocking_run(
      app, run_upgrade_check_task(std::move(*program), app.info().version, trim_to_option(remote_min_client_version)));
}

CliResult spawn_quon_upgrade_all(AppHandle app) {
  auto program = resolve_cli_binary(app);
  if (!program) return std::unexpected(program.error());
  return await_blocking_run(app, run_upgrade_all_task(std::move(*program)));
}

std::expected<bool, std::string> spawn_quon_mail_profile_adaptation_cancel(std::string operation_id) {
  return CancelRegistry::instance().cancel_operation(operation_id);
}

using framework::async_command;
using framework::sync_command;

// The names in braces follow the order of the handler's parameters, so a changed signature needs
// its row changed too.
constexpr framework::CommandRow kRows[] = {
    async_command<&spawn_quon_cli_form>("spawn_quon_cli_form", {"app"}),
    async_command<&spawn_quon_upgrade_check>("spawn_quon_upgrade_check", {"app", "remoteMinClientVersion"}),
    async_command<&spawn_quon_upgrade_all>("spawn_quon_upgrade_all", {"app"}),
    sync_command<&spawn_quon_mail_profile_adaptation_cancel>("spawn_quon_mail_profile_adaptation_cancel",
                                                             {"operationId"}),
};

}  // namespace

std::span<const framework::CommandRow> cli_spawn_command_rows() { return kRows; }

}  // namespace quon::cli_spawn
