#pragma once

// File operations with the error texts the page sees: the system's own description,
// untranslated, followed by " (os error N)".

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quon::framework {

std::string os_error_text(int error_number);

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  // Closes now and answers close()'s result.
  int close_now();

 private:
  int fd_;
};

// write() until every byte is out, retrying on EINTR.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

enum class FileState { present, missing };

// stat(): "missing" only for ENOENT and ENOTDIR; any other failure is an error.
std::expected<FileState, std::string> file_state(const std::filesystem::path& path);

// The whole file as UTF-8 text.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// mkdir -p; an existing directory is fine.
std::expected<void, std::string> create_dir_all(const std::filesystem::path& path);

// Creates or truncates and writes all bytes; no temporary file. mode applies to a new file,
// and is enforced on an existing one when enforce_mode is set.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes,
                                            unsigned mode = 0666, bool enforce_mode = false);

// Writes into a sibling temporary file, flushes it to disk and renames it over the target.
// On failure the target keeps its content; a partial temporary file is left for the next write.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   const std::filesystem::path& temporary, std::string_view bytes);

// unlink(): never removes a directory.
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

}  // namespace quon::framework
