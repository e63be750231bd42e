/*
 * Spawns a stream task, stores its handle in a slot and aborts the task whose handle was there
 * before. The public entry point uses one process-wide slot, so a successful call supersedes the
 * task started by the call before it.
 */
#include "revision_stream/start_revision_stream.hpp"

namespace quon::revision_stream {

BridgeSlot& bridge_slot() {
  static BridgeSlot slot;
  return slot;
}

std::expected<framework::TaskHandle, std::string> start_stream_task(BridgeSlot& slot, const framework::AppHandle& app,
                                                                    std::optional<std::string> token,
                                                                    StreamSettings settings) {
  // The lambda owns its app, token and settings because the task can outlive this call.
  framework::TaskHandle next =
      app.runtime().spawn([app, token = std::move(token), settings = std::move(settings)](std::stop_token stop) {
        run_revision_stream(app, token, stop, settings);
      });
  auto previous = slot.exchange(next);
  // The new task is already running when the exchange fails, so it is aborted too; otherwise the
  // error would leave a stream that the caller has no handle to stop.
  if (!previous) {
    next.abort();
    return std::unexpected("bridge slot poisoned: " + previous.error());
  }
  // Outside the lock: aborting only requests the stop and never waits for the old task.
  if (*previous) (*previous)->abort();
  return next;
}

std::expected<void, std::string> start_revision_stream(framework::AppHandle app, std::optional<std::string> token) {
  auto started = start_stream_task(bridge_slot(), app, std::move(token), default_stream_settings());
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace quon::revision_stream
