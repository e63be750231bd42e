/*
 * Opens a snapshot into memory, serves reads and changes on its clients, and writes the result
 * back on request. open derives the key, and the vault keeps it with the salt and limits, so save
 * can seal without the password. Record calls work on clients_ under lock_ and fail for a client
 * that neither the snapshot nor create_client has supplied.
 */
#include "vault/vault.hpp"

#include <mutex>

#include "vault/vault_files.hpp"

namespace quon::vault {

std::expected<std::unique_ptr<Vault>, VaultError> Vault::open(const VaultPaths& paths, const SecretBuffer& password,
                                                              const KdfLimits& limits_for_new) {
  const std::string name = "snapshot " + paths.snapshot.string();
  if (!paths.snapshot.is_absolute()) {
    return std::unexpected(
        VaultError{VaultErrorKind::invalid_argument, "the snapshot path must be absolute: " + paths.snapshot.string()});
  }
  // The bound is the largest file that seal_snapshot produces. Only a missing file is let through,
  // to start an empty vault; another read error stops here, so an unreadable snapshot is not
  // mistaken for a new one.
  auto file = read_small_file(paths.snapshot, kHeaderBytes + kMaxContentBytes + kTagBytes);
  if (!file && !file.error().missing) {
    return std::unexpected(VaultError{VaultErrorKind::io, name + " cannot be read: " + file.error().text});
  }
  const bool snapshot_exists = file.has_value();

  // A new salt for an existing snapshot would only make it unreadable: refuse instead.
  auto salt = read_salt_file(paths.salt);
  if (!salt && salt.error().kind == VaultErrorKind::salt_missing) {
    if (snapshot_exists) {
      return std::unexpected(
          VaultError{VaultErrorKind::salt_missing,
                     salt.error().message + "; " + name + " cannot be opened without it and is left as it is"});
    }
    // Reached only when there is no snapshot, so no existing file at this path depends on the lost
    // salt. A failure is caught by the next check.
    salt = create_salt_file(paths.salt);
  }
  if (!salt) return std::unexpected(salt.error());

  if (!snapshot_exists) {
    auto key = derive_vault_key(password, *salt, limits_for_new);
    if (!key) return std::unexpected(key.error());
    return std::unique_ptr<Vault>(new Vault(paths, *salt, limits_for_new, std::move(*key), {}));
  }

  auto header = read_snapshot_header(*file, name);
  if (!header) return std::unexpected(header.error());
  // Uses the file's own limits, not limits_for_new: other limits would derive another key and fail
  // the password check. The vault keeps them, so save writes the same ones back.
  auto key = derive_vault_key(password, *salt, header->limits);
  if (!key) return std::unexpected(key.error());
  auto clients = open_snapshot(*file, *key, name);
  if (!clients) return std::unexpected(clients.error());
  return std::unique_ptr<Vault>(new Vault(paths, *salt, header->limits, std::move(*key), std::move(*clients)));
}

std::expected<bool, VaultError> Vault::password_matches(const SecretBuffer& password) const {
  // The password itself is not kept, so the key is derived again and compared. No lock is taken
  // because salt_, limits_ and key_ are const.
  auto key = derive_vault_key(password, salt_, limits_);
  if (!key) return std::unexpected(key.error());
  return key->equals(key_);
}

// Called with lock_ already held, so it must not take the lock itself; it reads only the const
// paths_.
VaultError Vault::client_missing(std::string_view client) const {
  return {VaultErrorKind::client_not_found, "client " + std::string(client) + " does not exist in " + snapshot_name()};
}

std::expected<void, VaultError> Vault::create_client(std::string_view client) {
  std::lock_guard guard(lock_);
  if (clients_.find(client) == clients_.end()) clients_.emplace(std::string(client), Records{});
  return {};
}

std::expected<void, VaultError> Vault::load_client(std::string_view client) {
  std::lock_guard guard(lock_);
  if (clients_.find(client) == clients_.end()) return std::unexpected(client_missing(client));
  return {};
}

bool Vault::has_client(std::string_view client) const {
  std::lock_guard guard(lock_);
  return clients_.find(client) != clients_.end();
}

std::expected<std::optional<SecretBuffer>, VaultError> Vault::get_record(std::string_view client,
                                                                         std::string_view key) const {
  std::lock_guard guard(lock_);
  auto found = clients_.find(client);
  if (found == clients_.end()) return std::unexpected(client_missing(client));
  auto record = found->second.find(key);
  if (record == found->second.end()) return std::optional<SecretBuffer>{};
  auto bytes = record->second.read();
  // Copied while the lock is held, so the caller's bytes outlast a later replacement or removal of
  // the record.
  auto copy = SecretBuffer::copy_of(bytes.bytes());
  if (!copy) return std::unexpected(VaultError{VaultErrorKind::memory, copy.error()});
  return std::optional<SecretBuffer>{std::move(*copy)};
}

std::expected<void, VaultError> Vault::save_record(std::string_view client, std::string_view key, SecretBuffer value) {
  std::lock_guard guard(lock_);
  auto found = clients_.find(client);
  // A missing client is an error, not created on the fly; the value passed in is then dropped.
  if (found == clients_.end()) return std::unexpected(client_missing(client));
  found->second.insert_or_assign(std::string(key), std::move(value));
  return {};
}

std::expected<void, VaultError> Vault::remove_record(std::string_view client, std::string_view key) {
  std::lock_guard guard(lock_);
  auto found = clients_.find(client);
  if (found == clients_.end()) return std::unexpected(client_missing(client));
  if (auto record = found->second.find(key); record != found->second.end()) found->second.erase(record);
  return {};
}

std::expected<void, VaultError> Vault::save() {
  // Held through sealing and writing, so the file shows one state of clients_ and two saves cannot
  // overlap; other locked calls wait meanwhile. After a failure the changes are still in memory
  // and save can be called again.
  std::lock_guard guard(lock_);
  auto sealed = seal_snapshot(clients_, key_, limits_);
  if (!sealed) return std::unexpected(sealed.error());
  if (auto dir = create_private_dirs(paths_.snapshot.parent_path()); !dir) {
    return std::unexpected(VaultError{VaultErrorKind::io, snapshot_name() + " cannot be written: " + dir.error()});
  }
  if (auto written = replace_file_atomically(paths_.snapshot, *sealed); !written) {
    return std::unexpected(VaultError{VaultErrorKind::io, snapshot_name() + " cannot be written: " + written.error()});
  }
  return {};
}

}  // namespace quon::vault
