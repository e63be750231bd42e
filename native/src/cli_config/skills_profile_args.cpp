#include "cli_config/cli_arguments.hpp"
#include "json/codec.hpp"

namespace quon::cli_config {

CliCall args_skills_list() { return {{"skills", "list", "--json"}, kShortRun}; }

CliCall args_skills_set(records::SkillAction action, const std::string& id) {
  return {{"skills", std::string(json::to_string(action)), id}, kShortRun};
}

CliCall args_profile_use(const std::string& name, bool force) {
  Argv args{"profile", "use", name};
  if (force) args.emplace_back("--force");
  return {std::move(args), kShortRun};
}

}  // namespace quon::cli_config
