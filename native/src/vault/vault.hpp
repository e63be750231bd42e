#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vault/fifo_lock.hpp"
#include "vault/secret_buffer.hpp"
#include "vault/snapshot_codec.hpp"
#include "vault/vault_error.hpp"
#include "vault/vault_key.hpp"

namespace quon::vault {

struct VaultPaths {
  std::filesystem::path snapshot;
  std::filesystem::path salt;
};

// One open snapshot: named clients, each a map from record key to bytes. Changes stay in
// memory until save() writes the whole snapshot. Calls from several threads are served one at
// a time in the order they arrive.
class Vault {
 public:
  // Opens the snapshot with the password, or starts an empty vault when there is no snapshot
  // yet (creating the salt file if that is missing too). Nothing on disk is written here.
  static std::expected<std::unique_ptr<Vault>, VaultError> open(const VaultPaths& paths, const SecretBuffer& password,
                                                                const KdfLimits& limits_for_new);

  // Whether this password derives the key the vault was opened with.
  std::expected<bool, VaultError> password_matches(const SecretBuffer& password) const;

  // Makes the client if it does not exist; an existing client keeps its records.
  std::expected<void, VaultError> create_client(std::string_view client);
  // Fails when the client does not exist.
  std::expected<void, VaultError> load_client(std::string_view client);
  bool has_client(std::string_view client) const;

  // A copy of the record's bytes, or none when the client has no such record.
  std::expected<std::optional<SecretBuffer>, VaultError> get_record(std::string_view client,
                                                                    std::string_view key) const;
  std::expected<void, VaultError> save_record(std::string_view client, std::string_view key, SecretBuffer value);
  // Removing a record that is not there is no error.
  std::expected<void, VaultError> remove_record(std::string_view client, std::string_view key);

  // Writes the whole snapshot atomically (0600).
  std::expected<void, VaultError> save();

  const VaultPaths& paths() const { return paths_; }

 private:
  Vault(VaultPaths paths, Salt salt, KdfLimits limits, SecretBuffer key, Clients clients)
      : paths_(std::move(paths)), salt_(salt), limits_(limits), key_(std::move(key)), clients_(std::move(clients)) {}

  std::string snapshot_name() const { return "snapshot " + paths_.snapshot.string(); }
  VaultError client_missing(std::string_view client) const;

  const VaultPaths paths_;
  const Salt salt_;
  const KdfLimits limits_;
  const SecretBuffer key_;
  mutable FifoLock lock_;
  Clients clients_;
};

}  // namespace quon::vault
