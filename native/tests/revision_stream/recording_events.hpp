/*
 * Records emitted events with their arrival time, so that tests can wait for them and compare them
 * with expected ones. emit() appends under the mutex and then wakes the waiters, which check their
 * condition again on the whole list. The helpers at the end build expected events.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/event_sink.hpp"

namespace quon::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;
  std::chrono::steady_clock::time_point at;

  // Leaves out the time, so an expected event built with an empty time equals a recorded one.
  friend bool operator==(const RecordedEvent& a, const RecordedEvent& b) {
    return a.name == b.name && a.payload == b.payload;
  }
};

// Keeps every event the program emits, for tests to wait on and inspect.
class RecordingEvents : public framework::EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), std::move(payload_json), std::chrono::steady_clock::now()});
    }
    changed_.notify_all();
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until the events seen so far satisfy the predicate.
  bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                  std::chrono::milliseconds at_most = std::chrono::seconds(10)) const {
    // The predicate runs with the mutex held, so it must not call events(), which would lock it
    // again.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, at_most, [&] { return done(events_); });
  }

  bool wait_for_count(std::size_t n, std::chrono::milliseconds at_most = std::chrono::seconds(10)) const {
    return wait_until([n](const auto& events) { return events.size() >= n; }, at_most);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

// The detail goes in unquoted and must already be JSON: state "a" with detail "null" gives
// {"state":"a","detail":null}.
inline RecordedEvent state_event(std::string_view state, std::string_view detail_json) {
  return {"revision-signal-state",
          "{\"state\":\"" + std::string(state) + "\",\"detail\":" + std::string(detail_json) + "}",
          {}};
}

inline RecordedEvent signal_event(std::string_view payload) { return {"revision-signal", std::string(payload), {}}; }

}  // namespace quon::testing
