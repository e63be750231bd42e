/*
 * Turns a call of the command-line program into a closure that owns its inputs, and runs such
 * closures on the blocking pool while the caller waits. Argument lists and their time-outs are
 * built together as one CliCall, which the upgrade tasks unpack when they run.
 */
#include "cli_spawn/cli_subcommand.hpp"

#include "cli_spawn/cli_pointer.hpp"
#include "text/utf8.hpp"

namespace quon::cli_spawn {

BlockingTask run_subcommand_task(std::filesystem::path program, Argv args, std::chrono::nanoseconds timeout) {
  // The parameters die when this function returns, so the closure takes them over; run_cli then
  // works on references into the closure.
  return [program = std::move(program), args = std::move(args), timeout] { return run_cli(program, args, timeout); };
}

BlockingTask run_role_step_task(std::filesystem::path program, Argv args) {
  return run_subcommand_task(std::move(program), std::move(args), kRoleStepTimeout);
}

// run_cli looks at the flag on each pass of its watch loop, so setting it from another thread ends
// the child early; a null flag leaves the run without a cancel.
BlockingTask run_generate_task(std::filesystem::path program, Argv args, std::chrono::nanoseconds timeout,
                               CancelFlag cancel) {
  return [program = std::move(program), args = std::move(args), timeout, cancel = std::move(cancel)] {
    return run_cli(program, args, timeout, cancel);
  };
}

BlockingTask run_upgrade_all_task(std::filesystem::path program) {
  return [program = std::move(program)] {
    auto call = args_upgrade_all();
    return run_cli(program, call.args, call.timeout);
  };
}

BlockingTask run_upgrade_check_task(std::filesystem::path program, std::string desktop_version,
                                    std::optional<std::string> min_client_version) {
  return [program = std::move(program), desktop_version = std::move(desktop_version),
          min_client_version = std::move(min_client_version)] {
    auto call = args_upgrade_check(desktop_version, min_client_version);
    return run_cli(program, call.args, call.timeout);
  };
}

CliResult await_blocking_run(const framework::AppHandle& app, BlockingTask task) {
  auto joined = app.runtime().spawn_blocking(std::move(task)).join();
  // Two layers of failure: this one means the task itself was lost, while an error of the run
  // travels inside the joined value.
  if (!joined) return std::unexpected("spawn 任务 join 失败: " + joined.error());
  return std::move(*joined);
}

CliResult run_cli_subcommand(const framework::AppHandle& app, Argv args, std::chrono::nanoseconds timeout) {
  auto program = resolve_cli_binary(app);
  if (!program) return std::unexpected(program.error());
  return await_blocking_run(app, run_subcommand_task(std::move(*program), std::move(args), timeout));
}

CliCall args_upgrade_check(std::string desktop_version, const std::optional<std::string>& min_client_version) {
  // With version 1.4.0 and no minimum the list ends after 1.4.0; a minimum of 1.3.0 adds two more
  // arguments, the flag and 1.3.0.
  Argv args{"upgrade", "--check", "--json", "--desktop-version", std::move(desktop_version)};
  if (min_client_version) {
    args.emplace_back("--min-client-version");
    args.push_back(*min_client_version);
  }
  return {std::move(args), kUpgradeCheckTimeout};
}

CliCall args_upgrade_all() { return {{"upgrade", "--all"}, kUpgradeAllTimeout}; }

std::optional<std::string> trim_to_option(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = text::trim_unicode_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace quon::cli_spawn
