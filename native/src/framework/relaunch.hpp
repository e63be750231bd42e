#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quon::framework {

// How this process was started: the program file and the argument list, read once at start-up
// while the program file is still the one running.
struct LaunchInfo {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // argument 0 included
};

std::expected<LaunchInfo, std::string> launch_info_of_this_process();

// Starts the program file anew with the same arguments and environment; the caller then ends
// this process. The new process is not waited for.
std::expected<void, std::string> relaunch(const LaunchInfo& launch);

// Replaces this process with the program file, same arguments and environment; returns only
// when that failed.
std::string exec_in_place(const LaunchInfo& launch);

}  // namespace quon::framework
