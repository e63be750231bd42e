#pragma once

#include <memory>

#include "framework/application.hpp"
#include "updater/updater_plugin.hpp"

namespace quon::updater {

// The updater plug-in as the application registers it; its settings come from the application
// configuration, its handles live in the application's resource table. Under --automation it
// reads the test door QUON_UPDATER_ENDPOINTS.
std::unique_ptr<framework::Plugin> make_updater_app_plugin(bool automation);

// Reads the updater settings object of the application configuration.
std::expected<UpdaterSettings, std::string> updater_settings_from_json(const json::Json& settings);

}  // namespace quon::updater
