/*
 * Presents a SecureStoragePlugin to the application under a given name. initialize publishes the
 * object process-wide, and the command functions look it up there instead of receiving it from
 * here, so it must run before commands are dispatched. invoke only finds the row for a command and
 * passes the call on.
 */
#include "vault/secure_storage_app_plugin.hpp"

namespace quon::vault {

namespace {

class SecureStorageAppPlugin : public framework::Plugin {
 public:
  SecureStorageAppPlugin(std::string name, std::shared_ptr<SecureStoragePlugin> plugin)
      : name_(std::move(name)), plugin_(std::move(plugin)) {}

  std::string_view name() const override { return name_; }

  std::expected<void, std::string> initialize(framework::App&, const json::Json&) override {
    install_secure_storage_plugin(plugin_);
    return {};
  }

  // Each command reads its arguments and runs as a task: key derivation and saves take a while.
  bool invoke(framework::App&, std::string_view command, framework::Invocation& call) override {
    for (const auto& row : secure_storage_command_rows()) {
      if (row.name != command) continue;
      // The call is given away here, so the search has to stop at the first match.
      row.dispatch(std::move(call), row);
      return true;
    }
    // No row matched and the call is untouched.
    return false;
  }

 private:
  std::string name_;
  std::shared_ptr<SecureStoragePlugin> plugin_;
};

}  // namespace

std::unique_ptr<framework::Plugin> make_secure_storage_app_plugin(std::string name, std::filesystem::path snapshot_path,
                                                                  std::filesystem::path salt_path,
                                                                  KdfLimits limits_for_new) {
  return std::make_unique<SecureStorageAppPlugin>(
      std::move(name),
      std::make_shared<SecureStoragePlugin>(std::move(snapshot_path), std::move(salt_path), limits_for_new));
}

}  // namespace quon::vault
