#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace quon::updater {

// Puts new bytes in place of a program file in one step: a temporary file beside it with the
// same permissions, flushed, renamed over it. A running program keeps its old image; the next
// start runs the new one. On any failure the old file stays as it was.
std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> bytes);

}  // namespace quon::updater
