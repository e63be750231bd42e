#pragma once

// Runs the command-line program once: standard input from the null device, both outputs
// collected up to a cap (output_collector.hpp), a time-out and an optional cancel flag. What the
// program prints is never interpreted here; only a failure to start or to watch the child is an error.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli_spawn/output_collector.hpp"
#include "records/cli_records.hpp"

namespace quon::cli_spawn {

// The words that follow the executable, each passed to the child as exactly one argument.
using Argv = std::vector<std::string>;

// Shared by the cancel registry and the run; the runner only reads it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// How often the child is looked at, how long its outputs are waited for after it ended, and the
// clock that the time-out is measured on (tests decide when it runs out).
struct RunnerTiming {
  std::chrono::nanoseconds poll = std::chrono::milliseconds(10);
  std::chrono::nanoseconds drain = std::chrono::seconds(1);
  std::function<std::chrono::steady_clock::time_point()> now = &std::chrono::steady_clock::now;
};

// Blocks its thread for the whole run: call it on a blocking worker only.
// exitCode is none exactly when the runner killed the child (timedOut tells a time-out from a
// cancel or a cut output); a child ended by a signal the runner did not send reports 128 + the
// signal number. A program that writes past kOutputCap on either stream is ended there and its
// outcome says so (outputCut), so an endless writer cannot exhaust this process's memory; each
// output is kept as OutputCollector says, so the outcome's text stays within twice kOutputCap.
// Errors: "进程拉起失败（{program}）: {error}" and "进程状态查询失败: {error}".
std::expected<records::CliRunOutcome, std::string> run_cli(const std::filesystem::path& program,
                                                           std::span<const std::string> args,
                                                           std::chrono::nanoseconds timeout,
                                                           const CancelFlag& cancel = nullptr,
                                                           const RunnerTiming& timing = {});

}  // namespace quon::cli_spawn
