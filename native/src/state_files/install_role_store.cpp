/*
 * Saves and loads the install role record as install_role.json in the folder that quon_home_dir
 * gives. Saving creates that folder when needed, while loading creates nothing. A failed write or
 * parse adds the file's path to the error text.
 */
#include "state_files/install_role_store.hpp"

#include "framework/fs.hpp"
#include "state_files/quon_home_dir.hpp"

namespace quon::state_files {

std::expected<void, std::string> save_install_role_file(const framework::AppHandle& app,
                                                        const records::InstallRoleRecord& record) {
  auto home = quon_home_dir(app);
  if (!home) return std::unexpected(home.error());
  // load_install_role_file and saved_state_files spell this name themselves, so a change must
  // reach all three.
  auto path = *home / "install_role.json";
  if (auto made = framework::create_dir_all(path.parent_path()); !made) return made;
  std::string text = records::write_install_role_record(record);
  if (auto written = framework::replace_file_atomically(path, text); !written) {
    return std::unexpected("角色记录落盘失败（" + path.string() + "）：" + written.error());
  }
  return {};
}

std::expected<std::optional<records::InstallRoleRecord>, std::string> load_install_role_file(
    const framework::AppHandle& app) {
  auto home = quon_home_dir(app);
  if (!home) return std::unexpected(home.error());
  auto path = *home / "install_role.json";
  // A file whose metadata cannot be read at all counts as no record, not as an error.
  auto state = framework::file_state(path);
  if (!state || *state == framework::FileState::missing) return std::nullopt;
  auto text = framework::read_text_file(path);
  if (!text) return std::unexpected(text.error());
  // Parsing into an optional lets a file holding null succeed as no record, the same result as a
  // missing file, while malformed text is still an error.
  auto record = json::parse_text<std::optional<records::InstallRoleRecord>>(*text);
  if (!record) return std::unexpected("角色记录解析失败（" + path.string() + "）：" + record.error().to_string());
  return *record;
}

}  // namespace quon::state_files
