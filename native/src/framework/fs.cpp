#include "framework/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "json/text_reader.hpp"

namespace quon::framework {

namespace {

std::unexpected<std::string> os_failure() { return std::unexpected(os_error_text(errno)); }

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::close_now() { return ::close(std::exchange(fd_, -1)); }

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string os_error_text(int error_number) {
  // The untranslated description: the window toolkit may have set a locale by now.
  const char* description = strerrordesc_np(error_number);
  std::string text = description ? description : "Unknown error " + std::to_string(error_number);
  return text + " (os error " + std::to_string(error_number) + ")";
}

std::expected<FileState, std::string> file_state(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return FileState::present;
  if (errno == ENOENT || errno == ENOTDIR) return FileState::missing;
  return os_failure();
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_failure();
  std::string content;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (!json::is_valid_utf8(content)) return std::unexpected(std::string(kInvalidUtf8Text));
  return content;
}

std::expected<void, std::string> create_dir_all(const std::filesystem::path& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  struct stat st {};
  if (err == ENOENT) {
    if (path.has_parent_path() && path.parent_path() != path) {
      if (auto parent = create_dir_all(path.parent_path()); !parent) return parent;
    }
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    err = errno;
  }
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::unexpected(os_error_text(err));
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                                            bool enforce_mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return os_failure();
  if (enforce_mode && ::fchmod(fd.get(), mode) != 0) return os_failure();
  return write_all(fd.get(), bytes);
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   const std::filesystem::path& temporary, std::string_view bytes) {
  {
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return os_failure();
    if (auto written = write_all(fd.get(), bytes); !written) return written;
    if (::fsync(fd.get()) != 0) return os_failure();
    fd.close_now();  // a failure to close is not reported: the data is on disk
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) return os_failure();
  return {};
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return os_failure();
  return {};
}

}  // namespace quon::framework
