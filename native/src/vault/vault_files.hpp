#pragma once

// The few file operations the vault needs, all private to the user (0600 files, 0700 folders).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quon::vault {

struct ReadFailure {
  bool missing = false;
  std::string text;
};

// The whole file, refused when larger than max_bytes.
std::expected<std::vector<std::uint8_t>, ReadFailure> read_small_file(const std::filesystem::path& path,
                                                                      std::size_t max_bytes);

// mkdir -p; folders it creates are 0700.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& path);

// Writes a new 0600 file only if none exists: true when written, false when a file was already there.
std::expected<bool, std::string> publish_new_file(const std::filesystem::path& path, std::string_view bytes);

// Replaces the file as a whole: a 0600 temporary file beside it, flushed, renamed over the
// target, and the folder flushed. On failure the target is untouched.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes);

}  // namespace quon::vault
