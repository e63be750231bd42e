/*
 * Binds the updater and secure-storage plug-ins to this program's settings and passes the work to
 * their own modules; the vault's name comes from the constant its command grants use.
 */
#include "app/app_plugins.hpp"

#include "app/app_context.hpp"
#include "updater/updater_app_plugin.hpp"
#include "vault/secure_storage_app_plugin.hpp"

namespace quon::app {

std::unique_ptr<framework::Plugin> updater_plugin(bool automation) {
  return updater::make_updater_app_plugin(automation);
}

std::unique_ptr<framework::Plugin> secure_storage_plugin(const std::filesystem::path& snapshot_path,
                                                         const std::filesystem::path& salt_path) {
  return vault::make_secure_storage_app_plugin(std::string(kSecureStoragePlugin), snapshot_path, salt_path);
}

}  // namespace quon::app
