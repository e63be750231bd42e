#pragma once

// The secure-storage plug-in: the page's commands over the secure store. The plug-in is made
// at setup with its snapshot's and its salt file's paths and lives for the rest of the process.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "framework/command.hpp"
#include "framework/path_resolver.hpp"
#include "vault/secure_store.hpp"

namespace quon::vault {

class SecureStoragePlugin {
 public:
  // The page names the snapshot in every call; any other path than the plug-in's own is refused,
  // so the page cannot have a file written elsewhere.
  SecureStoragePlugin(std::filesystem::path snapshot_path, std::filesystem::path salt_path,
                      KdfLimits limits_for_new = default_kdf_limits())
      : snapshot_(std::move(snapshot_path)), store_(std::move(salt_path), limits_for_new) {}

  using Answer = std::expected<framework::JsonText, std::string>;

  Answer initialize(const std::string& snapshot_path, std::string password);
  Answer create_client(const std::string& snapshot_path, const std::string& client);
  Answer load_client(const std::string& snapshot_path, const std::string& client);
  // The record as an array of byte values, or null.
  Answer get_store_record(const std::string& snapshot_path, const std::string& client, const std::string& key);
  // value: an array of byte values.
  Answer save_store_record(const std::string& snapshot_path, const std::string& client, const std::string& key,
                           const json::Json& value, const std::optional<json::Json>& lifetime);
  Answer remove_store_record(const std::string& snapshot_path, const std::string& client, const std::string& key);
  Answer save(const std::string& snapshot_path);

  const SecureStore& store() const { return store_; }

 private:
  std::expected<void, std::string> own_snapshot(const std::string& snapshot_path) const;

  const std::filesystem::path snapshot_;
  SecureStore store_;
};

// The snapshot the page keeps its tokens in: quon-desktop.hold in the app data directory.
std::expected<std::filesystem::path, std::string> secure_storage_snapshot_path(const framework::PathResolver& paths);

// The salt file beside the program's other per-user local data.
std::expected<std::filesystem::path, std::string> secure_storage_salt_path(const framework::PathResolver& paths);

// The process-wide plug-in that the commands use; set once at setup.
void install_secure_storage_plugin(std::shared_ptr<SecureStoragePlugin> plugin);
std::shared_ptr<SecureStoragePlugin> secure_storage_plugin();

// The plug-in's commands, each named without the plug-in prefix.
std::span<const framework::CommandRow> secure_storage_command_rows();

}  // namespace quon::vault
