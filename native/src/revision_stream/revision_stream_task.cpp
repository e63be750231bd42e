/*
 * Runs one stream task on the calling thread: open the request, judge its status, relay frames
 * while live, then wait and start again. One attempt counter runs through failed opens, refused
 * statuses and ended streams, so their waits grow together until a long enough live phase resets
 * it. Frames pass through a pacer that lives as long as the run.
 */
#include "revision_stream/revision_stream_task.hpp"

#include "revision_stream/consume_revision_stream.hpp"
#include "revision_stream/revision_pacer.hpp"
#include "revision_stream/revision_request.hpp"
#include "revision_stream/shared_client_stream.hpp"
#include "revision_stream/stream_events.hpp"
#include "state_files/config_store.hpp"

namespace quon::revision_stream {

StreamSettings default_stream_settings() {
  StreamSettings settings;
  settings.client = shared_client_stream();
  return settings;
}

namespace {

// Read once per task: a changed address takes effect with the next start.
std::string data_service_base(const framework::AppHandle& app) {
  auto config = state_files::load_config_file(app);
  // A config that cannot be loaded falls back to the default address instead of ending the task.
  if (!config) return std::string(records::kDefaultDataServiceUrl);
  return config->data_service_url;
}

}  // namespace

void run_revision_stream(const framework::AppHandle& app, const std::optional<std::string>& token, std::stop_token stop,
                         const StreamSettings& settings) {
  // An aborted task stays silent even if it was between two waits when the abort came.
  auto state = [&](std::string_view name, std::optional<std::string> detail) {
    if (!stop.stop_requested()) emit_stream_state(app, name, detail);
  };
  // The callback may run on the pacer's own thread and holds references to app and stop; the pacer
  // is destroyed, and its thread joined, before this function returns, so they stay valid.
  RevisionPacer pacer(
      [&](std::string payload) {
        if (!stop.stop_requested()) emit_revision_signal(app, std::move(payload));
      },
      settings.signal_interval);
  const FrameHandler on_revision = [&](std::string_view data) {
    if (!stop.stop_requested()) forward_revision_frame(pacer, data);
  };
  // The second check catches a stop that lands just as the sleep completes.
  auto wait = [&](std::chrono::milliseconds delay) { return settings.sleep(stop, delay) && !stop.stop_requested(); };

  // Built once and reused for every reconnect, so the token stays fixed as well.
  const StreamRequest request = revision_request(data_service_base(app), token);
  std::uint64_t attempt = 0;
  state("reconnecting", std::nullopt);

  while (!stop.stop_requested()) {
    auto opened = settings.client->open(request, stop, settings.head_limit);
    // Checked before the result, so an open cut short by the stop is not handled as a failed
    // attempt.
    if (stop.stop_requested()) return;
    if (!opened) {
      const auto delay = take_backoff_delay(attempt, settings.backoff);
      state("reconnecting", opened.error());
      if (!wait(delay)) return;
      continue;
    }
    std::unique_ptr<StreamResponse> response = std::move(*opened);
    const std::uint16_t status = response->status();
    print_diagnostic("handshake status=" + std::to_string(status));

    // With the default table and a fresh counter, three 503 answers in a row wait 1 s, 5 s and 30
    // s.
    const HandshakeOutcome outcome = check_handshake(status, attempt, settings.backoff);
    switch (outcome.kind) {
      case HandshakeOutcome::Kind::Closed:
        state("closed", outcome.detail);
        return;
      case HandshakeOutcome::Kind::Backoff:
        state("reconnecting", "status " + std::to_string(status));
        response.reset();  // unread; no need to hold the connection through the wait
        if (!wait(outcome.delay)) return;
        // Inside the switch this continues the while loop, so the next step is a new request.
        continue;
      case HandshakeOutcome::Kind::Live:
        break;
    }

    state("live", std::nullopt);
    const auto opened_at = settings.now();
    const auto end = consume_revision_stream(*response, settings.heartbeat, on_revision, stop);
    response.reset();
    if (!end || stop.stop_requested()) return;
    // Read before the flush and the diagnostic, so the time they take does not count towards a
    // stable stream.
    const auto lived = settings.now() - opened_at;
    // What arrived while live reaches the page before the state that says it has ended.
    pacer.flush();
    const std::string why = debug_form(*end);
    print_diagnostic("stream ended: " + why);
    state("reconnecting", why);
    // With the default settings and two failures counted, a stream that lasted 3 s is followed by
    // a 30 s wait, one that lasted 10 s by 1 s.
    if (!wait(backoff_after_live(attempt, lived, settings.stable_after, settings.backoff))) return;
  }
}

void revision_stream_task(framework::AppHandle app, std::optional<std::string> token, std::stop_token stop) {
  run_revision_stream(app, token, stop, default_stream_settings());
}

}  // namespace quon::revision_stream
