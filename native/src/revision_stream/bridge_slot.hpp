#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/runtime.hpp"

namespace quon::revision_stream {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// Holds the handle of the running stream task. Its lock remembers a holder that failed while
// holding it; from then on every use is refused.
class BridgeSlot {
 public:
  // Runs f with the held handle under the lock. An exception leaving f poisons the slot.
  template <class F>
  std::expected<void, std::string> with_lock(F&& f) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLock));
    try {
      std::forward<F>(f)(held_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return {};
  }

  // Puts the handle in and gives back the one held before.
  std::expected<std::optional<framework::TaskHandle>, std::string> exchange(framework::TaskHandle next) {
    std::optional<framework::TaskHandle> previous;
    auto done = with_lock([&](std::optional<framework::TaskHandle>& held) { previous = std::exchange(held, next); });
    if (!done) return std::unexpected(done.error());
    return previous;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<framework::TaskHandle> held_;
};

// The process-wide slot, empty at start.
BridgeSlot& bridge_slot();

}  // namespace quon::revision_stream
