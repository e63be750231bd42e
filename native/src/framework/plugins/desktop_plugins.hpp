#pragma once

#include <memory>

#include "framework/application.hpp"

namespace quon::framework::plugins {

// The framework's plug-ins for the desktop, each with its default settings.
std::unique_ptr<Plugin> shell_plugin();
std::unique_ptr<Plugin> opener_plugin();
std::unique_ptr<Plugin> notification_plugin();
std::unique_ptr<Plugin> log_plugin();
std::unique_ptr<Plugin> process_plugin();
std::unique_ptr<Plugin> dialog_plugin();

// The shell's default scope for `open`: mail, telephone and web addresses only.
bool shell_may_open(std::string_view target);

// "[INFO] message" style line of the log plug-in; levels 1 (trace) to 5 (error).
std::string log_line(std::uint32_t level, std::string_view message, std::string_view location);

}  // namespace quon::framework::plugins
