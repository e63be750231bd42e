#pragma once

// The shape every single-run command shares: resolve quon.exe, run it once on a blocking
// worker, answer the outcome. Task bodies own their inputs and return run_cli's result as is.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "cli_spawn/cli_runner.hpp"
#include "framework/app_handle.hpp"

namespace quon::cli_spawn {

using CliResult = std::expected<records::CliRunOutcome, std::string>;

// One run of the command-line program: what follows the executable, and how long it may take.
struct CliCall {
  Argv args;
  std::chrono::seconds timeout;

  friend bool operator==(const CliCall&, const CliCall&) = default;
};
using BlockingTask = std::function<CliResult()>;

inline constexpr std::chrono::seconds kRoleStepTimeout{600};
inline constexpr std::chrono::seconds kUpgradeCheckTimeout{90};
inline constexpr std::chrono::seconds kUpgradeAllTimeout{1800};

BlockingTask run_subcommand_task(std::filesystem::path program, Argv args, std::chrono::nanoseconds timeout);
BlockingTask run_role_step_task(std::filesystem::path program, Argv args);
BlockingTask run_generate_task(std::filesystem::path program, Argv args, std::chrono::nanoseconds timeout,
                               CancelFlag cancel);
BlockingTask run_upgrade_all_task(std::filesystem::path program);
BlockingTask run_upgrade_check_task(std::filesystem::path program, std::string desktop_version,
                                    std::optional<std::string> min_client_version);

// Runs the task on the blocking pool and waits for it; a lost task fails with
// "spawn 任务 join 失败: {}".
CliResult await_blocking_run(const framework::AppHandle& app, BlockingTask task);

CliResult run_cli_subcommand(const framework::AppHandle& app, Argv args, std::chrono::nanoseconds timeout);

// upgrade --check --json --desktop-version V [--min-client-version M], 90 s.
CliCall args_upgrade_check(std::string desktop_version, const std::optional<std::string>& min_client_version);
// upgrade --all, 1800 s.
CliCall args_upgrade_all();

// White space trimmed from both ends; an empty result is none.
std::optional<std::string> trim_to_option(const std::optional<std::string>& text);

}  // namespace quon::cli_spawn
