#pragma once

// The application's configuration as data, compiled into the program.

#include <string_view>

#include "framework/app_context.hpp"
#include "framework/page_assets.hpp"

namespace quon::app {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self' ws://*:* wss://*:* http://*:* https://*:*; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: asset: https://*; font-src 'self' data:";
inline constexpr std::string_view kDevServerUrl = "http://127.0.0.1:1420/";
inline constexpr std::string_view kMainWindow = "main";
// The plug-in name the secure-storage vault registers under.
inline constexpr std::string_view kSecureStoragePlugin = "vault";

// Settings of the updater plug-in, keys in their documented order.
json::OrderedJson updater_settings();

// What the page in window `main` may invoke (the listed plug-in commands and every application
// command), and the opener's URL scope.
framework::Capability page_capability();

// The context the application is built from; the asset table becomes its asset provider.
framework::AppContext app_context(const framework::PageAssetTable& assets);

}  // namespace quon::app
