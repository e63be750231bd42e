/*
 * Builds the runs for rotating the account key and for listing and changing scheduled jobs;
 * nothing is started here.
 */
#include "cli_config/cli_arguments.hpp"

namespace quon::cli_config {

CliCall args_account_key_rotate() { return {{"account", "key", "rotate"}, kLongRun}; }

CliCall args_cron_list() { return {{"cron", "list", "--json"}, kShortRun}; }

CliCall args_cron_set(const PositionalArg& job, const std::optional<std::string>& schedule,
                      const std::optional<std::string>& deliver, std::optional<bool> enabled) {
  Argv args{"cron", "set", job.text};
  if (schedule) args.insert(args.end(), {"--schedule", *schedule});
  if (deliver) args.insert(args.end(), {"--deliver", *deliver});
  // Three states: true sends --enabled, false sends --disabled, and no value sends neither flag,
  // so false is never confused with "not given".
  if (enabled) args.emplace_back(*enabled ? "--enabled" : "--disabled");
  return {std::move(args), kShortRun};
}

}  // namespace quon::cli_config
