#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <type_traits>

namespace quon::framework {

class ThreadPool;

// A running task that can be aborted. Abort requests the task's stop token; the task's
// sleeps and waits end at once, and the task returns without further effects.
class TaskHandle {
 public:
  TaskHandle() = default;

  void abort() const;
  bool is_finished() const;
  // Waits until the task body has returned.
  void wait() const;

 private:
  friend class Runtime;
  struct State {
    std::stop_source stop;
    std::atomic<bool> finished{false};
    std::mutex mutex;
    std::condition_variable done;
  };
  std::shared_ptr<State> state_;
};

// The result of a blocking task; a task that threw is reported as a join failure.
template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(std::future<T> future, std::uint64_t id) : future_(std::move(future)), id_(id) {}

  std::expected<T, std::string> join() {
    try {
      if constexpr (std::is_void_v<T>) {
        future_.get();
        return {};
      } else {
        return future_.get();
      }
    } catch (const std::exception& e) {
      return std::unexpected("task " + std::to_string(id_) + " panicked with message \"" + e.what() + "\"");
    } catch (...) {
      return std::unexpected("task " + std::to_string(id_) + " panicked");
    }
  }

 private:
  std::future<T> future_;
  std::uint64_t id_;
};

// Tasks for asynchronous commands and a pool for blocking work. Threads are started on
// demand and retire after a while idle, so a long blocking run never starves other tasks.
class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  TaskHandle spawn(std::function<void(std::stop_token)> body);

  template <class F>
  auto spawn_blocking(F&& f) -> JoinHandle<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<T()>>(std::forward<F>(f));
    auto future = task->get_future();
    auto id = next_id_.fetch_add(1);
    submit([task] { (*task)(); });
    return JoinHandle<T>(std::move(future), id);
  }

  // Waits until no task is queued or running; false when the limit passes first.
  bool wait_idle(std::chrono::milliseconds limit);

  // Sleeps for the duration unless the token is stopped first; false when stopped.
  static bool sleep_for(std::stop_token token, std::chrono::nanoseconds duration);
  static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

 private:
  void submit(std::function<void()> job);

  std::shared_ptr<ThreadPool> pool_;
  std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace quon::framework
