#include "framework/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quon::framework {

namespace {
constexpr auto kIdleRetire = std::chrono::seconds(10);
constexpr std::size_t kMaxThreads = 512;
// How long the end of a runtime waits for jobs still running before it leaves them behind.
constexpr auto kShutdownWait = std::chrono::seconds(2);
}  // namespace

class ThreadPool : public std::enable_shared_from_this<ThreadPool> {
 public:
  void submit(std::function<void()> job) {
    std::vector<std::thread> finished;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      finished = take_retired();
      if (idle_ > 0 || threads_ >= kMaxThreads) {
        wake = true;
      } else {
        ++threads_;
        const auto id = next_worker_++;
        workers_.emplace(id, std::thread([self = shared_from_this(), id] { self->work(id); }));
      }
    }
    // Woken after the unlock, the worker finds the lock free instead of sleeping again on it.
    if (wake) wake_.notify_one();
    for (auto& thread : finished) thread.join();
  }

  bool wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return settled_.wait_for(lock, limit, [&] { return jobs_.empty() && busy_ == 0; });
  }

  // Workers are joined, not left to end on their own: a thread still ending while the process
  // runs its exit handlers races them over thread-local state (the TLS library's, for one).
  // A job still running after the wait is left behind rather than holding up the exit.
  void shutdown() {
    std::vector<std::thread> finished;
    {
      std::unique_lock lock(mutex_);
      stopping_ = true;
      wake_.notify_all();
      left_.wait_for(lock, kShutdownWait, [&] { return threads_ == 0; });
      finished = take_retired();
      for (auto& [id, thread] : workers_) thread.detach();
      workers_.clear();
    }
    for (auto& thread : finished) thread.join();
  }

 private:
  void work(std::uint64_t id) {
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
    retired_.push_back(id);
    left_.notify_all();
  }

  // The threads of workers that have left their loop; the caller joins them without the lock.
  std::vector<std::thread> take_retired() {
    std::vector<std::thread> finished;
    for (auto id : retired_) {
      auto found = workers_.find(id);
      if (found == workers_.end()) continue;
      finished.push_back(std::move(found->second));
      workers_.erase(found);
    }
    retired_.clear();
    return finished;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable settled_;
  std::condition_variable left_;
  std::deque<std::function<void()>> jobs_;
  std::unordered_map<std::uint64_t, std::thread> workers_;
  std::vector<std::uint64_t> retired_;
  std::uint64_t next_worker_ = 0;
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
