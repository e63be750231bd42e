#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "vault/vault.hpp"

namespace quon::vault {

// The vaults of one program run, one per snapshot path, all keyed with the same salt file.
class SecureStore {
 public:
  explicit SecureStore(std::filesystem::path salt_path, KdfLimits limits_for_new = default_kdf_limits())
      : salt_path_(std::move(salt_path)), limits_(limits_for_new) {}

  // Opens the snapshot once; a later call with the same password keeps what is open (and any
  // unsaved change), a different password is refused.
  std::expected<void, VaultError> initialize(const std::filesystem::path& snapshot, const SecretBuffer& password);

  // The vault that initialize opened for this snapshot path.
  std::expected<std::shared_ptr<Vault>, VaultError> vault(const std::filesystem::path& snapshot) const;

  const std::filesystem::path& salt_path() const { return salt_path_; }

 private:
  static std::filesystem::path key_of(const std::filesystem::path& snapshot) { return snapshot.lexically_normal(); }

  const std::filesystem::path salt_path_;
  const KdfLimits limits_;
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<Vault>> vaults_;
};

}  // namespace quon::vault
