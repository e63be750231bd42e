#pragma once

// The start-up timing trace: named marks in memory and "[QUON_PERF]" lines on standard error,
// only when QUON_PERF_TRACE is exactly "1".

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/application.hpp"
#include "framework/environment.hpp"

namespace quon::app {

class PerfTrace {
 public:
  struct Clock {
    std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
    std::function<std::chrono::system_clock::time_point()> wall = [] { return std::chrono::system_clock::now(); };
  };
  using Writer = std::function<void(std::string_view line)>;

  PerfTrace(bool enabled, Clock clock, Writer writer);

  static std::shared_ptr<PerfTrace> from_env(const framework::Environment& env);
  static bool enabled_by(const framework::Environment& env);

  void mark(std::string_view label);
  void phase(std::string_view name);
  void event(std::string_view name);
  // The page's own line, "[QUON_PERF] page ...", written as one line; anything else is dropped.
  void page_line(std::string_view line);

  bool enabled() const { return enabled_; }
  std::vector<std::pair<std::string_view, double>> marks() const;
  // A holder failed while holding the lock: later marks are skipped and phases say so.
  void poison();

 private:
  double elapsed_ms() const;
  unsigned __int128 wall_ms() const;

  const bool enabled_;
  Clock clock_;
  Writer writer_;
  std::chrono::steady_clock::time_point start_;
  unsigned __int128 wall_start_ms_ = 0;
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  std::vector<std::pair<std::string_view, double>> marks_;
};

// "label=12.3": the elapsed milliseconds with exactly one decimal.
std::string format_mark(std::string_view label, double elapsed_ms);
// A decimal number with exactly one digit after the point.
std::string one_decimal(double value);
std::string u128_text(unsigned __int128 value);

// A plug-in that only records its label when the framework initializes it.
class PerfMarkPlugin : public framework::Plugin {
 public:
  PerfMarkPlugin(std::shared_ptr<PerfTrace> trace, std::string_view label) : trace_(std::move(trace)), label_(label) {}
  std::string_view name() const override { return label_; }
  std::expected<void, std::string> initialize(framework::App&, const json::Json&) override {
    trace_->mark(label_);
    return {};
  }

 private:
  std::shared_ptr<PerfTrace> trace_;
  std::string_view label_;
};

}  // namespace quon::app
