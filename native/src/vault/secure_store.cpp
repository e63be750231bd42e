/*
 * Keeps a map from snapshot path to open vault, filled by initialize and read by vault, with one
 * mutex guarding both.
 */
#include "vault/secure_store.hpp"

namespace quon::vault {

std::expected<void, VaultError> SecureStore::initialize(const std::filesystem::path& snapshot,
                                                        const SecretBuffer& password) {
  // Held across the key derivation so that two first calls open the snapshot only once.
  std::lock_guard guard(mutex_);
  // The key is made from the text of the path alone: /a/./s and /a/s give the same entry.
  auto key = key_of(snapshot);
  if (auto open = vaults_.find(key); open != vaults_.end()) {
    // Checking costs a second key derivation; a match leaves the map untouched.
    auto matches = open->second->password_matches(password);
    if (!matches) return std::unexpected(matches.error());
    if (!*matches) {
      return std::unexpected(VaultError{VaultErrorKind::wrong_password,
                                        "snapshot " + snapshot.string() + " is already open with another password"});
    }
    return {};
  }
  auto opened = Vault::open({snapshot, salt_path_}, password, limits_);
  if (!opened) return std::unexpected(opened.error());
  // Reached only after a successful open, so a failed attempt leaves no entry and the next call
  // tries again.
  vaults_.emplace(key, std::shared_ptr<Vault>(std::move(*opened)));
  return {};
}

std::expected<std::shared_ptr<Vault>, VaultError> SecureStore::vault(const std::filesystem::path& snapshot) const {
  std::lock_guard guard(mutex_);
  auto found = vaults_.find(key_of(snapshot));
  if (found == vaults_.end()) {
    return std::unexpected(
        VaultError{VaultErrorKind::not_initialized, "snapshot " + snapshot.string() + " is not initialized"});
  }
  return found->second;
}

}  // namespace quon::vault
