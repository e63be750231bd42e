#pragma once

// For what another thread or process brings about and nothing announces: the condition is
// looked at until it holds or the limit passes. Limits are generous; reaching one is a failure
// the caller reports in its own words.

#include <chrono>
#include <thread>

namespace quon::testing {

template <class Predicate>
bool wait_until(std::chrono::milliseconds limit, Predicate&& holds,
                std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return holds();
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace quon::testing
