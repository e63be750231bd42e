#pragma once

// Running the program and the bare reference side by side under one private display.

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "testing/child_process.hpp"

namespace quon::bench {

using namespace std::chrono_literals;

// The engine settings the program gives itself at start (app/startup.cpp), so that the bare
// window it is compared with runs the same engine: full collections always, and painting on the
// processor where there is no GPU.
inline std::map<std::string, std::string> program_engine_settings() {
  std::map<std::string, std::string> settings{{std::string(app::kScriptCollectorVariable), "0"}};
  if (!app::has_render_node(app::kRenderDeviceFolder)) settings.emplace(app::kCpuRenderingVariable, "1");
  return settings;
}

// With `program_engine`, a bare window runs the program's engine settings; without, the
// engine's defaults (the program sets its own either way).
inline std::map<std::string, std::string> isolated_env(const testing::XvfbDisplay& display,
                                                       const std::filesystem::path& home, bool program_engine = true) {
  auto env = program_engine ? program_engine_settings() : std::map<std::string, std::string>{};
  env.merge(testing::isolated_env(display, home));
  return env;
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

// The program to measure: the one built beside the benchmark, or QUON_BENCH_PROGRAM (an
// earlier build, for before-and-after runs with the same driver and reference).
inline std::string program_binary(const char* built) {
  const char* other = std::getenv("QUON_BENCH_PROGRAM");
  return other && *other ? other : built;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The median of each round's own ratio: the two runs of a round take turns under the same load,
// so their ratio leaves out much of what the load did to both.
inline double median_of_ratios(const std::vector<double>& ours, const std::vector<double>& reference) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(ours.size(), reference.size()); ++i) {
    if (reference[i] > 0) ratios.push_back(ours[i] / reference[i]);
  }
  return median(std::move(ratios));
}

inline void print_ratio(const std::string& name, double ours, double reference, const std::string& unit, double target,
                        std::optional<double> ratio = std::nullopt) {
  if (!ratio) ratio = reference > 0 ? ours / reference : 0;
  std::cout << name << ": program " << ours << " " << unit << ", bare window " << reference << " " << unit << ", ratio "
            << *ratio << " (target <= " << target << ")\n";
}

}  // namespace quon::bench
