#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "framework/app_handle.hpp"
#include "revision_stream/handshake.hpp"
#include "revision_stream/revision_pacer.hpp"
#include "revision_stream/stream_client.hpp"

namespace quon::revision_stream {

// What a stream task takes from the world besides the application handle; tests shorten the
// waits and record the sleeps.
struct StreamSettings {
  std::shared_ptr<StreamClient> client;
  BackoffTable backoff = RECONNECT_BACKOFF_MS;
  std::chrono::nanoseconds heartbeat = HEARTBEAT_TIMEOUT;
  // A service that accepts the connection but never answers would otherwise hold the task
  // forever; waiting for the head is bounded like a silent live stream.
  std::chrono::nanoseconds head_limit = HEARTBEAT_TIMEOUT;
  // How long a live stream must stay open for the back-off to start over.
  std::chrono::nanoseconds stable_after = kStableStream;
  // At most one "revision-signal" per interval (revision_pacer.hpp).
  std::chrono::nanoseconds signal_interval = kRevisionSignalInterval;
  // Sleeps unless stopped first; false when stopped.
  std::function<bool(std::stop_token, std::chrono::nanoseconds)> sleep = &framework::Runtime::sleep_for;
  // The clock a live stream's time open is read on.
  std::function<std::chrono::steady_clock::time_point()> now = &std::chrono::steady_clock::now;
};

// The shared curl client and the real timings.
StreamSettings default_stream_settings();

// The body of a stream task: connects, relays, reconnects with back-off, and returns only after
// "closed" or once `stop` fires. Emits nothing once stopped.
void revision_stream_task(framework::AppHandle app, std::optional<std::string> token, std::stop_token stop);

void run_revision_stream(const framework::AppHandle& app, const std::optional<std::string>& token, std::stop_token stop,
                         const StreamSettings& settings);

}  // namespace quon::revision_stream
