#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "framework/application.hpp"
#include "vault/secure_storage_plugin.hpp"

namespace quon::vault {

// The secure-storage plug-in as the application registers it at setup, with its snapshot and salt file.
std::unique_ptr<framework::Plugin> make_secure_storage_app_plugin(std::string name, std::filesystem::path snapshot_path,
                                                                  std::filesystem::path salt_path,
                                                                  KdfLimits limits_for_new = default_kdf_limits());

}  // namespace quon::vault
