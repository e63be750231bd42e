/*
 * Carries stream results towards the page and reports failures on standard error. Frame data is
 * parsed and handed to the pacer, while finished payloads and state changes go out through
 * emit_event, which turns either form of the framework's emit into one expected result. The signal
 * and state emitters print a failed emission and return normally, so their callers do not learn of
 * it.
 */
#include "revision_stream/stream_events.hpp"

#include <cstdio>
#include <type_traits>

#include "json/text_reader.hpp"
#include "revision_stream/revision_pacer.hpp"

namespace quon::revision_stream {

namespace {

// The framework's emission either cannot fail or reports its failure as a value.
template <class App>
std::expected<void, std::string> emit_through(const App& app, std::string_view event, std::string payload_json) {
  // The return type of emit picks the branch at compile time, and in a template the other branch
  // is discarded, so testing a void result is never compiled. The operand of decltype is not
  // evaluated, so the payload is moved only by the real call.
  if constexpr (std::is_void_v<decltype(app.emit(event, std::move(payload_json)))>) {
    app.emit(event, std::move(payload_json));
    return {};
  } else {
    auto emitted = app.emit(event, std::move(payload_json));
    if (!emitted) return std::unexpected(std::string(emitted.error()));
    return {};
  }
}

}  // namespace

std::expected<void, std::string> emit_event(const framework::AppHandle& app, std::string_view event,
                                            std::string payload_json) {
  return emit_through(app, event, std::move(payload_json));
}

void print_diagnostic(std::string_view text) {
  // One write per line so lines of concurrent tasks do not interleave.
  std::string line = "[revision_stream] ";
  line.append(text);
  line += '\n';
  // The length is passed explicitly, so a zero byte inside the text does not cut the line short.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void forward_revision_frame(RevisionPacer& pacer, std::string_view data) {
  auto value = json::parse_json(data);
  if (!value) {
    print_diagnostic("non-JSON revision frame dropped: " + value.error().to_string());
    return;
  }
  // A refused frame is gone: it is neither retried nor waited for, and the caller is not told.
  if (!pacer.add(std::move(*value))) {
    print_diagnostic("revision frame dropped: " + std::to_string(kMaxWaitingFrames) + " frames wait already");
  }
}

void emit_revision_signal(const framework::AppHandle& app, std::string payload_json) {
  if (auto emitted = emit_event(app, kRevisionSignalEvent, std::move(payload_json)); !emitted) {
    print_diagnostic("emit failed: " + emitted.error());
  }
}

std::string stream_state_payload(std::string_view state, const std::optional<std::string>& detail) {
  json::OrderedJson payload = json::OrderedJson::object();
  payload["state"] = std::string(state);
  // The key is written even without a detail: state "open" and no detail give "open" and null,
  // whereas an empty detail stays an empty string.
  payload["detail"] = detail ? json::OrderedJson(*detail) : json::OrderedJson(nullptr);
  return json::dump_compact(payload);
}

void emit_stream_state(const framework::AppHandle& app, std::string_view state,
                       const std::optional<std::string>& detail) {
  if (auto emitted = emit_event(app, kRevisionSignalStateEvent, stream_state_payload(state, detail)); !emitted) {
    print_diagnostic("state emit failed: " + emitted.error());
  }
}

}  // namespace quon::revision_stream
