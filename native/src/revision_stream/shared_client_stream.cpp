#include "revision_stream/shared_client_stream.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "http_client/client.hpp"

namespace quon::revision_stream {

namespace {

using Clock = std::chrono::steady_clock;

std::string seconds_text(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

// The shared client's waits end only through the stop token given to send. The watchdog owns
// that token: it fires when the task stops, or when an armed wait outlives its limit. Its thread
// sleeps until the deadline it last saw and is woken only for an earlier one: a live stream arms
// a later deadline for every chunk, which would otherwise wake it twice a chunk.
class Watchdog {
 public:
  explicit Watchdog(std::stop_token outer)
      : on_outer_(std::move(outer), [this] { cut_.request_stop(); }),
        timer_([this](std::stop_token own) { run(own); }) {}

  std::stop_token token() const { return cut_.get_token(); }
  bool expired() const { return expired_.load(); }
  void cut() { cut_.request_stop(); }

  void arm(std::chrono::nanoseconds limit) {
    bool sooner = false;
    {
      std::lock_guard lock(mutex_);
      deadline_ = Clock::now() + std::min<std::chrono::nanoseconds>(limit, std::chrono::hours(24 * 365));
      sooner = *deadline_ < sleeping_until_;
    }
    if (sooner) changed_.notify_all();
  }

  // The thread finds out when it wakes at the deadline it sleeps for.
  void disarm() {
    std::lock_guard lock(mutex_);
    deadline_.reset();
  }

 private:
  void run(std::stop_token own) {
    std::unique_lock lock(mutex_);
    const auto sooner = [&] { return deadline_ && *deadline_ < sleeping_until_; };
    while (!own.stop_requested()) {
      if (!deadline_) {
        sleeping_until_ = Clock::time_point::max();
        changed_.wait(lock, own, sooner);
        continue;
      }
      if (Clock::now() >= *deadline_) {
        expired_ = true;
        cut_.request_stop();
        return;
      }
      sleeping_until_ = *deadline_;
      changed_.wait_until(lock, own, sleeping_until_, sooner);
    }
  }

  std::stop_source cut_;
  std::atomic<bool> expired_{false};
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<Clock::time_point> deadline_;
  Clock::time_point sleeping_until_ = Clock::time_point::max();
  std::stop_callback<std::function<void()>> on_outer_;
  std::jthread timer_;  // last: stopped and joined first
};

class SharedClientResponse final : public StreamResponse {
 public:
  SharedClientResponse(http_client::Response response, std::unique_ptr<Watchdog> watchdog)
      : response_(std::move(response)), watchdog_(std::move(watchdog)) {}

  std::uint16_t status() const override { return static_cast<std::uint16_t>(response_.status()); }

  // Either a stop or the limit ends the exchange, not only this wait: a live phase ends with it.
  BodyRead next_chunk(std::stop_token stop, std::chrono::nanoseconds limit) override {
    std::stop_callback follow(stop, [this] { watchdog_->cut(); });
    watchdog_->arm(limit);
    auto chunk = response_.next_chunk();
    watchdog_->disarm();
    if (!chunk) {
      if (chunk.error().kind == http_client::ErrorKind::aborted) {
        return {watchdog_->expired() ? BodyRead::Kind::TimedOut : BodyRead::Kind::Stopped, {}};
      }
      return {BodyRead::Kind::Failed, chunk.error().message};
    }
    if (!*chunk) return {BodyRead::Kind::End, {}};
    return {BodyRead::Kind::Chunk, std::move(**chunk)};
  }

 private:
  http_client::Response response_;
  std::unique_ptr<Watchdog> watchdog_;
};

class SharedClientStream final : public StreamClient {
 public:
  std::expected<std::unique_ptr<StreamResponse>, std::string> open(const StreamRequest& request, std::stop_token stop,
                                                                   std::chrono::nanoseconds head_limit) override {
    http_client::Request sent_request;
    sent_request.url = request.url;
    for (const auto& [name, value] : request.headers) sent_request.headers.push_back({name, value});
    sent_request.timeout = request.timeout;
    auto watchdog = std::make_unique<Watchdog>(std::move(stop));
    watchdog->arm(head_limit);
    auto sent = http_client::default_redirect_client().send(std::move(sent_request), watchdog->token());
    watchdog->disarm();
    if (!sent) {
      if (watchdog->expired()) return std::unexpected("no response within " + seconds_text(head_limit));
      return std::unexpected(sent.error().message);
    }
    return std::make_unique<SharedClientResponse>(std::move(*sent), std::move(watchdog));
  }
};

}  // namespace

std::shared_ptr<StreamClient> shared_client_stream() {
  static const std::shared_ptr<StreamClient> client = std::make_shared<SharedClientStream>();
  return client;
}

}  // namespace quon::revision_stream
