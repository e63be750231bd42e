#pragma once

// The commands the settings of the desktop program run (language model, mail settings and
// templates, business profile and its English adaptation, skills, scheduled jobs, key rotation,
// profile). A scenario with the key "settings" turns them on; their state lives in the home
// directory (fake-settings-state.json), so a save is seen by the next read.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "builtins.hpp"

namespace fake_cli {

// A rule for the argument list, or none when it is not a settings command or the scenario has no
// "settings" object.
std::optional<nlohmann::json> settings_rule(const nlohmann::json& scenario, const std::vector<std::string>& args,
                                            const World& world);

}  // namespace fake_cli
