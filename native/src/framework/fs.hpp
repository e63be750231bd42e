#pragma once

// File operations with the error texts the page sees: the system's own description,
// untranslated, followed by " (os error N)".

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace quon::framework {

std::string os_error_text(int error_number);

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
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

// One save's temporary file beside its target. While this lives the file is locked, so that no
// clean-up of left-behind temporaries takes it.
struct SiblingTemporary {
  std::filesystem::path path;
  UniqueFd lock;
};

// A complete file beside `path` under a fresh name of its own (`<name>.tmp-<random>`), created
// exclusively with `mode` (narrowed by the umask), written in full and flushed to disk. The
// temporary file is removed again on any failure.
std::expected<SiblingTemporary, std::string> write_sibling_temporary(const std::filesystem::path& path,
                                                                     std::string_view bytes, unsigned mode);

// How old a save's temporary file must be before it counts as left behind by a save that was cut
// short (a killed program): far longer than a save of a state file takes.
inline constexpr std::chrono::minutes kStaleTemporaryAge{10};

// Whether `file_name` is the name of a temporary file a save of `target_name` makes.
bool is_temporary_of(std::string_view file_name, std::string_view target_name);

// Removes what cut-short saves of `path` left beside it: its temporary files older than
// kStaleTemporaryAge, never one a live save holds. Best effort: what cannot be removed stays.
void remove_stale_temporaries(const std::filesystem::path& path,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Replaces the file at `path` as a whole: a sibling temporary file renamed over it, then the
// folder flushed. Readers see the old or the new content, never a mix; overlapping saves each
// land whole or fail on their own (the last rename wins). On failure the target is untouched
// and no temporary file is left. Stale temporaries of earlier, cut-short saves are removed first.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                         unsigned mode = 0666);

// fsync() of a folder, so that a rename in it survives a power loss; best effort.
void sync_directory(const std::filesystem::path& dir);

// unlink(): never removes a directory.
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

}  // namespace quon::framework
