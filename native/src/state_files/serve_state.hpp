#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.hpp"
#include "records/serve_state.hpp"

namespace quon::state_files {

std::expected<records::ServeState, std::string> parse_serve_state(std::string_view text);

// serve.json with the profile from active_profile: a state, none (nothing published), or an
// error text. Read anew on every call.
std::expected<std::optional<records::ServeState>, std::string> read_serve_state(const framework::AppHandle& app);

}  // namespace quon::state_files
