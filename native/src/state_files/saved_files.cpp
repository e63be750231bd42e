/*
 * Lists where saved state would be, leaving out a folder that cannot be resolved instead of
 * failing.
 */
#include "state_files/saved_files.hpp"

#include "state_files/quon_home_dir.hpp"

namespace quon::state_files {

std::vector<std::filesystem::path> saved_state_files(const framework::AppHandle& app) {
  std::vector<std::filesystem::path> files;
  // The directory is asked for directly because config_file_path would create it.
  if (auto config = app.path().app_config_dir()) files.push_back(*config / "config.json");
  if (auto home = quon_home_dir(app)) {
    files.push_back(*home / "pairing.json");
    files.push_back(*home / "install_role.json");
  }
  return files;
}

}  // namespace quon::state_files
