#pragma once

// The updater and the secure-storage plug-ins, built with the settings of this program; start-up
// registers them in their places of the plug-in order.

#include <filesystem>
#include <memory>

#include "framework/application.hpp"

namespace quon::app {

// Under --automation the updater reads its test door for the endpoints.
std::unique_ptr<framework::Plugin> updater_plugin(bool automation);
std::unique_ptr<framework::Plugin> secure_storage_plugin(const std::filesystem::path& snapshot_path,
                                                         const std::filesystem::path& salt_path);

}  // namespace quon::app
