#pragma once

#include <expected>
#include <optional>
#include <string>

#include "framework/app_handle.hpp"
#include "revision_stream/bridge_slot.hpp"
#include "revision_stream/revision_stream_task.hpp"

namespace quon::revision_stream {

// Starts a stream task with the token and replaces the running one; the new task is already
// running when the old one is aborted. Fails only when the slot's lock is poisoned.
std::expected<void, std::string> start_revision_stream(framework::AppHandle app, std::optional<std::string> token);

// The same on a given slot and settings; gives the new task's handle.
std::expected<framework::TaskHandle, std::string> start_stream_task(BridgeSlot& slot, const framework::AppHandle& app,
                                                                    std::optional<std::string> token,
                                                                    StreamSettings settings);

}  // namespace quon::revision_stream
