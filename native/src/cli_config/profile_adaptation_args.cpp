/*
 * Builds the runs of the mail profile adaptation commands on a shared prefix. Set, confirm and
 * discard go through one common builder, while show, generate and restore build their own lists.
 * Every change to a single field carries the revision the caller expects.
 */
#include "cli_config/cli_arguments.hpp"

namespace quon::cli_config {

namespace {
Argv profile_adaptation(std::string action) { return {"mail", "profile-adaptation", std::move(action)}; }
}  // namespace

CliCall args_profile_adaptation_show() {
  Argv args = profile_adaptation("show");
  args.emplace_back("--json");
  return {std::move(args), kLongRun};
}

// Repeats --field before each name, keeping the given order: false with "a" and "b" ends in
// generate --field a --field b --json. The two inputs are not exclusive; --all and the fields are
// both sent when both are given.
CliCall args_profile_adaptation_generate(bool all, const std::vector<std::string>& fields) {
  Argv args = profile_adaptation("generate");
  if (all) args.emplace_back("--all");
  for (const auto& field : fields) {
    args.emplace_back("--field");
    args.push_back(field);
  }
  args.emplace_back("--json");
  return {std::move(args), kLongRun};
}

// Without a text the --text pair is left out, which is how confirm and discard differ from set.
CliCall args_profile_adaptation_action(const std::string& action, const std::string& field,
                                       const std::optional<std::string>& text, std::uint32_t expected_revision) {
  Argv args = profile_adaptation(action);
  args.insert(args.end(), {"--field", field, "--expected-revision", std::to_string(expected_revision)});
  if (text) {
    args.emplace_back("--text");
    args.push_back(*text);
  }
  args.emplace_back("--json");
  return {std::move(args), kShortRun};
}

CliCall args_profile_adaptation_set(const std::string& field, const std::string& text,
                                    std::uint32_t expected_revision) {
  // The string becomes an optional that holds a value, so even an empty text is sent after --text.
  return args_profile_adaptation_action("set", field, text, expected_revision);
}

CliCall args_profile_adaptation_confirm(const std::string& field, std::uint32_t expected_revision) {
  return args_profile_adaptation_action("confirm", field, std::nullopt, expected_revision);
}

CliCall args_profile_adaptation_discard(const std::string& field, std::uint32_t expected_revision) {
  return args_profile_adaptation_action("discard", field, std::nullopt, expected_revision);
}

// Does not use the common builder, because it sends --snapshot-json instead of --text and places
// it before the revision.
CliCall args_profile_adaptation_restore(const std::string& field, const std::string& snapshot_json,
                                        std::uint32_t expected_revision) {
  Argv args = profile_adaptation("restore");
  args.insert(args.end(), {"--field", field, "--snapshot-json", snapshot_json, "--expected-revision",
                           std::to_string(expected_revision), "--json"});
  return {std::move(args), kShortRun};
}

}  // namespace quon::cli_config
