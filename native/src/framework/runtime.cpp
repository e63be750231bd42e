#include "framework/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quon::framework {

namespace {
constexpr auto kIdleRetire = std::chrono::seconds(10);
constexpr std::size_t kMaxThreads = 512;
}  // namespace

class ThreadPool : public std::enable_shared_from_this<ThreadPool> {
 public:
  void submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ > 0 || threads_ >= kMaxThreads) {
      // Woken after the unlock, the worker finds the lock free instead of sleeping again on it.
      lock.unlock();
      wake_.notify_one();
      return;
    }
    ++threads_;
    lock.unlock();
    std::thread([self = shared_from_this()] { self->work(); }).detach();
  }

  bool wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return settled_.wait_for(lock, limit, [&] { return jobs_.empty() && busy_ == 0; });
  }

  void shutdown() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (jobs_.empty()) {
        if (stopping_) break;
        ++idle_;
        bool woke = wake_.wait_for(lock, kIdleRetire, [&] { return !jobs_.empty() || stopping_; });
        --idle_;
        if (!woke) break;
        continue;
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      ++busy_;
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      if (--busy_ == 0 && jobs_.empty()) settled_.notify_all();
    }
    --threads_;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable settled_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
};

void TaskHandle::abort() const {
  if (state_) state_->stop.request_stop();
}

bool TaskHandle::is_finished() const { return !state_ || state_->finished.load(); }

void TaskHandle::wait() const {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->done.wait(lock, [&] { return state_->finished.load(); });
}

Runtime::Runtime() : pool_(std::make_shared<ThreadPool>()) {}

Runtime::~Runtime() { pool_->shutdown(); }

bool Runtime::wait_idle(std::chrono::milliseconds limit) { return pool_->wait_idle(limit); }

void Runtime::submit(std::function<void()> job) { pool_->submit(std::move(job)); }

TaskHandle Runtime::spawn(std::function<void(std::stop_token)> body) {
  TaskHandle handle;
  handle.state_ = std::make_shared<TaskHandle::State>();
  submit([state = handle.state_, body = std::move(body)] {
    try {
      body(state->stop.get_token());
    } catch (...) {
      // A task that throws ends like one that returned; its responder answers for it.
    }
    {
      std::lock_guard lock(state->mutex);
      state->finished = true;
    }
    state->done.notify_all();
  });
  return handle;
}

bool Runtime::sleep_for(std::stop_token token, std::chrono::nanoseconds duration) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait_for(lock, token, duration, [] { return false; });
  return !token.stop_requested();
}

}  // namespace quon::framework
