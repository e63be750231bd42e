#pragma once

#include <memory>
#include <string>

#include "framework/environment.hpp"
#include "framework/event_sink.hpp"
#include "framework/path_resolver.hpp"
#include "framework/runtime.hpp"

namespace quon::framework {

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
};

// What a command may reach of the running application. Cheap to copy; all copies share one state.
class AppHandle {
 public:
  struct Parts {
    AppInfo info;
    Environment env;
    PathResolver paths;
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<EventSink> events;  // may be null: events are dropped
  };

  explicit AppHandle(std::shared_ptr<const Parts> parts) : parts_(std::move(parts)) {}

  const AppInfo& info() const { return parts_->info; }
  const Environment& env() const { return parts_->env; }
  const PathResolver& path() const { return parts_->paths; }
  Runtime& runtime() const { return *parts_->runtime; }

  // Sends an event to every window (no-op without a sink).
  void emit(std::string_view event, std::string payload_json) const {
    if (parts_->events) parts_->events->emit(event, std::move(payload_json));
  }

 private:
  std::shared_ptr<const Parts> parts_;
};

}  // namespace quon::framework
