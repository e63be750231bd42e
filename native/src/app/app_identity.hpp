#pragma once

#include <string_view>

namespace quon::app {

inline constexpr std::string_view kProductName = "Quon Desktop";
inline constexpr std::string_view kAppVersion = "0.5.2";
// Names the per-user app directories (config.json, salt.txt, the secure-store snapshot).
inline constexpr std::string_view kAppIdentifier = "com.quonapp.desktop";

}  // namespace quon::app
