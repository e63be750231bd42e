#pragma once

// The commands the fake answers by itself when a scenario asks for them: those the desktop
// program runs on a new machine (profile, serve start and uninstall) and the upgrade pair.
// They answer in the shape of a scenario rule, so the run ends the way a rule would.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace fake_cli {

struct World {
  std::filesystem::path self;        // this executable, the pointer serve.json publishes
  std::filesystem::path home;        // QUON_HOME, else ~/.quon
  std::filesystem::path state_file;  // the version this copy was upgraded to
};

// A rule for the argument list, or none when the scenario does not ask the fake to answer it.
std::optional<nlohmann::json> builtin_rule(const nlohmann::json& scenario, const std::vector<std::string>& args,
                                           const World& world);

// Pure: the JSON report of `upgrade --check --json`.
struct UpgradeFacts {
  std::string current_version;
  std::string available_version;
  std::string min_client_version;
  std::string desktop_version;
  std::optional<std::string> remote_min_client_version;
  bool upgraded = false;
};
nlohmann::json upgrade_report(const nlohmann::json& upgrade, const UpgradeFacts& facts);

// -1, 0 or 1 over the dotted numbers of two versions (a pre-release or build part is ignored).
int compare_versions(const std::string& a, const std::string& b);

}  // namespace fake_cli
