#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "framework/app_handle.hpp"
#include "records/onboard_pairing.hpp"

namespace quon::state_files {

// Replaces pairing.json atomically, creating its folder first: a crash mid-save must not cost the
// saved connection. The file holds a session token, so it is readable by its owner only.
std::expected<void, std::string> write_pairing_file(const std::filesystem::path& path,
                                                    const records::OnboardPairing& pairing);

// Deletes the file when there is one; a directory of that name is an error, never removed.
std::expected<void, std::string> remove_file_if_exists(const std::filesystem::path& path);

std::expected<std::optional<records::OnboardPairing>, std::string> read_pairing_file(const std::filesystem::path& path);

}  // namespace quon::state_files
