/*
 * Builds the runs for listing and changing skills and for switching the profile.
 */
#include "cli_config/cli_arguments.hpp"
#include "json/codec.hpp"

namespace quon::cli_config {

CliCall args_skills_list() { return {{"skills", "list", "--json"}, kShortRun}; }

CliCall args_skills_set(records::SkillAction action, const PositionalArg& id) {
  // The text form of the action is itself the subcommand, placed before the skill's id.
  return {{"skills", std::string(json::to_string(action)), id.text}, kShortRun};
}

CliCall args_profile_use(const PositionalArg& name, bool force) {
  Argv args{"profile", "use", name.text};
  if (force) args.emplace_back("--force");
  return {std::move(args), kShortRun};
}

}  // namespace quon::cli_config
