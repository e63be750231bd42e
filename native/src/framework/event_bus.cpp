/*
 * Keeps the page's event listeners in one list under a mutex and builds the JSON text that carries
 * an event to a callback. A listener gets its id from listen, is picked by reached_by for an
 * emission, and goes with unlisten or forget_window. reached_by hands out copies, so delivery
 * needs no lock, but a listener removed meanwhile may still be in its result.
 */
#include "framework/event_bus.hpp"

#include <algorithm>

#include "json/json_value.hpp"

namespace quon::framework {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_'; });
}

std::string event_message(std::string_view event, std::uint32_t listener_id, std::string_view payload_json) {
  std::string out = "{\"event\":";
  out += json::dump_compact(json::Json(std::string(event)));
  out += ",\"id\":" + std::to_string(listener_id) + ",\"payload\":";
  // The payload goes in as it stands and must already be valid JSON. Event "a" with id 3 and no
  // payload gives {"event":"a","id":3,"payload":null}.
  out += payload_json.empty() ? std::string_view("null") : payload_json;
  out += "}";
  return out;
}

std::uint32_t EventBus::listen(std::string event, std::string window_label, std::uint32_t handler,
                               std::optional<std::string> target_label) {
  std::lock_guard lock(mutex_);
  auto id = next_id_++;
  listeners_.push_back(EventListener{id, std::move(event), std::move(window_label), handler, std::move(target_label)});
  return id;
}

bool EventBus::unlisten(std::string_view event, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto removed = std::erase_if(listeners_, [&](const EventListener& l) { return l.id == id && l.event == event; });
  return removed > 0;
}

std::vector<EventListener> EventBus::reached_by(std::string_view event, std::optional<std::string_view> target) const {
  std::lock_guard lock(mutex_);
  std::vector<EventListener> out;
  for (const auto& l : listeners_) {
    if (l.event != event) continue;
    // Skipped only when both sides name a target and the two differ; a missing target on either
    // side matches.
    if (target && l.target_label && *l.target_label != *target) continue;
    out.push_back(l);
  }
  return out;
}

void EventBus::forget_window(std::string_view window_label) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const EventListener& l) { return l.window_label == window_label; });
}

}  // namespace quon::framework
