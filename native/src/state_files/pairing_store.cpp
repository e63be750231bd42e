/*
 * Writes, reads and deletes the pairing record at a path the caller chooses. Reading and deleting
 * query the file's state first, so a missing file is a normal outcome but a failed query is an
 * error.
 */
#include "state_files/pairing_store.hpp"

#include "framework/fs.hpp"

namespace quon::state_files {

std::expected<void, std::string> write_pairing_file(const std::filesystem::path& path,
                                                    const records::OnboardPairing& pairing) {
  std::string text = records::pairing_file_text(pairing);
  // A bare file name has an empty parent path, which leaves no folder to create.
  if (path.has_parent_path()) {
    if (auto made = framework::create_dir_all(path.parent_path()); !made) return made;
  }
  // The mode is octal: read and write for the owner, nothing for group or others.
  return framework::replace_file_atomically(path, text, 0600);
}

std::expected<void, std::string> remove_file_if_exists(const std::filesystem::path& path) {
  auto state = framework::file_state(path);
  if (!state) return std::unexpected(state.error());
  // Makes deletion repeatable: a second call finds nothing and succeeds.
  if (*state == framework::FileState::missing) return {};
  return framework::remove_file(path);
}

std::expected<std::optional<records::OnboardPairing>, std::string> read_pairing_file(
    const std::filesystem::path& path) {
  auto state = framework::file_state(path);
  if (!state) return std::unexpected(state.error());
  if (*state == framework::FileState::missing) return std::nullopt;
  auto text = framework::read_text_file(path);
  if (!text) return std::unexpected(text.error());
  auto pairing = json::parse_text<records::OnboardPairing>(*text);
  if (!pairing) return std::unexpected(pairing.error().to_string());
  return *pairing;
}

}  // namespace quon::state_files
