/*
 * Builds the folder path to which the state stores append their file names.
 */
#include "state_files/quon_home_dir.hpp"

namespace quon::state_files {

std::expected<std::filesystem::path, std::string> quon_home_dir(const framework::AppHandle& app) {
  auto home = app.path().home_dir();
  if (!home) return home;
  // The value is used as given: no ~ is expanded here, and a relative path stays relative.
  if (auto configured = app.env().non_empty("QUON_HOME")) return std::filesystem::path(*configured);
  return *home / ".quon";
}

}  // namespace quon::state_files
