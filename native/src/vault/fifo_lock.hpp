#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quon::vault {

// A lock granted in the order it was asked for, so queued writes land in call order.
class FifoLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }
  // How many hold the lock or wait for it.
  std::uint64_t queued() {
    std::lock_guard guard(mutex_);
    return next_ticket_ - serving_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace quon::vault
