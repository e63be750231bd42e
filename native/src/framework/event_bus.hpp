#pragma once

// The page's event listeners: who listens to which event, from which window, with which callback.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quon::framework {

struct EventListener {
  std::uint32_t id = 0;
  std::string event;
  std::string window_label;                 // the window whose page registered it
  std::uint32_t handler = 0;                // the page's callback id
  std::optional<std::string> target_label;  // none: every emission of the event
};

// Names are letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

// The event payload as the page's callback receives it: {event, id, payload}.
std::string event_message(std::string_view event, std::uint32_t listener_id, std::string_view payload_json);

// Thread-safe.
class EventBus {
 public:
  std::uint32_t listen(std::string event, std::string window_label, std::uint32_t handler,
                       std::optional<std::string> target_label);
  // False when no listener of that event has the id.
  bool unlisten(std::string_view event, std::uint32_t id);
  // Listeners reached by an emission to every window (no target) or to one window.
  std::vector<EventListener> reached_by(std::string_view event, std::optional<std::string_view> target) const;
  // A page that loads again loses the callbacks of the one before it.
  void forget_window(std::string_view window_label);

 private:
  mutable std::mutex mutex_;
  std::vector<EventListener> listeners_;
  std::uint32_t next_id_ = 1;
};

}  // namespace quon::framework
