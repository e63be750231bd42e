#pragma once

// Running the program and the bare reference side by side under one private display.

#include <algorithm>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "testing/child_process.hpp"

namespace quon::bench {

using namespace std::chrono_literals;

inline std::map<std::string, std::string> isolated_env(const testing::XvfbDisplay& display,
                                                       const std::filesystem::path& home) {
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  return {{"DISPLAY", display.name()},
          {"HOME", home.string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"XDG_DATA_HOME", (home / ".local/share").string()},
          {"XDG_CACHE_HOME", (home / ".cache").string()},
          {"XDG_RUNTIME_DIR", (home / "run").string()},
          {"QUON_HOME", (home / ".quon").string()},
          {"QUON_PERF_TRACE", "1"},
          {"NO_AT_BRIDGE", "1"},
          {"GDK_BACKEND", "x11"}};
}

// The first number captured by the pattern in the file, once it appears.
inline std::optional<double> wait_for_number(const std::filesystem::path& file, const std::string& pattern,
                                             std::chrono::milliseconds timeout) {
  std::optional<double> value;
  std::regex re(pattern);
  testing::wait_until(timeout, [&] {
    std::smatch m;
    auto text = testing::read_file_text(file);
    if (!std::regex_search(text, m, re)) return false;
    value = std::stod(m[1]);
    return true;
  });
  return value;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline void print_ratio(const std::string& name, double ours, double reference, const std::string& unit,
                        double target) {
  double ratio = reference > 0 ? ours / reference : 0;
  std::cout << name << ": program " << ours << " " << unit << ", bare window " << reference << " " << unit << ", ratio "
            << ratio << " (target <= " << target << ")\n";
}

}  // namespace quon::bench
