#pragma once

// The updater and the secure-storage vault are registered in their places of the start-up
// order; until their implementations are linked in, each answers that it is unavailable.

#include <filesystem>
#include <memory>

#include "framework/application.hpp"

namespace quon::lib {

// Under --automation the updater reads its test door for the endpoints.
std::unique_ptr<framework::Plugin> updater_plugin(bool automation);
std::unique_ptr<framework::Plugin> secure_storage_plugin(const std::filesystem::path& salt_path);

}  // namespace quon::lib
