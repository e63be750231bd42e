#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.hpp"

namespace quon::revision_stream {

inline constexpr std::string_view kRevisionSignalEvent = "revision-signal";
inline constexpr std::string_view kRevisionSignalStateEvent = "revision-signal-state";

class RevisionPacer;

// The frame handler: the data parsed as JSON goes to the pacer, on its way to the page as
// "revision-signal"; data that is not JSON is dropped with a diagnostic line.
void forward_revision_frame(RevisionPacer& pacer, std::string_view data);

// The pacer's way to the page: one "revision-signal" with the payload.
void emit_revision_signal(const framework::AppHandle& app, std::string payload_json);

// "revision-signal-state" with {state, detail}; detail is null when there is none.
void emit_stream_state(const framework::AppHandle& app, std::string_view state,
                       const std::optional<std::string>& detail);

// The state payload as JSON text.
std::string stream_state_payload(std::string_view state, const std::optional<std::string>& detail);

// One "[revision_stream] ..." line on standard error.
void print_diagnostic(std::string_view text);

// Emits through the application handle; the framework's error text when delivery fails.
std::expected<void, std::string> emit_event(const framework::AppHandle& app, std::string_view event,
                                            std::string payload_json);

}  // namespace quon::revision_stream
