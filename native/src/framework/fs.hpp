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

// A complete file beside `path` under a fresh name of its own (`<name>.tmp-<random>`), created
// exclusively with `mode` (narrowed by the umask), written in full and flushed to disk. The
// temporary file is removed again on any failure.
std::expected<std::filesystem::path, std::string> write_sibling_temporary(const std::filesystem::path& path,
                                                                          std::string_view bytes, unsigned mode);

// Replaces the file at `path` as a whole: a sibling temporary file renamed over it, then the
// folder flushed. Readers see the old or the new content, never a mix; overlapping saves each
// land whole or fail on their own (the last rename wins). On failure the target is untouched
// and no temporary file is left.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                         unsigned mode = 0666);

// fsync() of a folder, so that a rename in it survives a power loss; best effort.
void sync_directory(const std::filesystem::path& dir);

// unlink(): never removes a directory.
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

}  // namespace quon::framework
