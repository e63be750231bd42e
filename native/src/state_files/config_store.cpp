/*
 * Keeps one configuration record as JSON text in config.json. Loading and saving both get the path
 * from config_file_path, so even a load creates the config directory, and the first step that
 * fails ends the call with its error text.
 */
#include "state_files/config_store.hpp"

#include "framework/fs.hpp"

namespace quon::state_files {

std::expected<std::filesystem::path, std::string> config_file_path(const framework::AppHandle& app) {
  auto dir = app.path().app_config_dir();
  if (!dir) return dir;
  if (auto made = framework::create_dir_all(*dir); !made) return std::unexpected(made.error());
  return *dir / "config.json";
}

std::expected<records::QuonConfig, std::string> load_config_file(const framework::AppHandle& app) {
  auto path = config_file_path(app);
  if (!path) return std::unexpected(path.error());
  auto state = framework::file_state(*path);
  if (!state) return std::unexpected(state.error());
  // Only a missing file gives the defaults. A file that exists but cannot be read or parsed is an
  // error, so the caller can tell damage from a first run.
  if (*state == framework::FileState::missing) return records::QuonConfig{};
  auto text = framework::read_text_file(*path);
  if (!text) return std::unexpected(text.error());
  auto config = json::parse_text<records::QuonConfig>(*text);
  if (!config) return std::unexpected(config.error().to_string());
  return *config;
}

std::string config_file_text(const records::QuonConfig& config) { return json::dump_pretty(json::to_ordered(config)); }

std::expected<void, std::string> write_config_file(const framework::AppHandle& app, const records::QuonConfig& config) {
  auto path = config_file_path(app);
  if (!path) return std::unexpected(path.error());
  return framework::replace_file_atomically(*path, config_file_text(config));
}

}  // namespace quon::state_files
