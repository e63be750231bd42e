#pragma once

// Where quon.exe lives, learnt anew on every call from the serve state and its install-form
// marker. Nothing about the program is cached.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "framework/app_handle.hpp"
#include "records/cli_records.hpp"
#include "records/serve_state.hpp"

namespace quon::cli_spawn {

struct CliFound {
  std::string path;
  friend bool operator==(const CliFound&, const CliFound&) = default;
};

// The pointer names nothing that exists; the form query's fallback has no path.
struct CliMissing {
  std::optional<std::string> path;
  friend bool operator==(const CliMissing&, const CliMissing&) = default;
};

struct CliNoPointer {
  friend bool operator==(const CliNoPointer&, const CliNoPointer&) = default;
};

using CliPointer = std::variant<CliFound, CliMissing, CliNoPointer>;

// Valid, or why the marker (installForm, installRoot, quonBin, cliVersion) is not.
std::expected<void, std::string> check_form_marker(const records::ServeState& state);

std::expected<CliPointer, std::string> classify_cli_pointer(const std::optional<records::ServeState>& state);

// An unreadable serve state is reported on standard error and counts as no pointer.
std::expected<CliPointer, std::string> read_cli_pointer(const framework::AppHandle& app);

// The program path for the runner, or the text that tells the user what is missing.
std::expected<std::filesystem::path, std::string> resolve_cli_binary(const framework::AppHandle& app);

// A marker that is not valid is reported on standard error and answered as a missing program.
CliPointer cli_form_fallback(const std::expected<CliPointer, std::string>& pointer);

records::CliFormInfo cli_form_info(const CliPointer& pointer);

}  // namespace quon::cli_spawn
