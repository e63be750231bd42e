#pragma once

#include <memory>
#include <vector>

#include "framework/application.hpp"

namespace quon::framework::plugins {

// The framework's own modules, registered before the program's plug-ins: window, event, path,
// app, resources, and image, menu, tray and webview (not available on this platform).
std::vector<std::unique_ptr<Plugin>> core_plugins();

// The framework's version, as the app module reports it.
inline constexpr std::string_view kFrameworkVersion = "1.0.0";

}  // namespace quon::framework::plugins
