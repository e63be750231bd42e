/*
 * Wraps the POSIX file calls so that failures come back as texts made from errno, and saves files
 * by way of a temporary sibling. A save clears stale temporaries, writes and flushes a new locked
 * one, renames it over the target and then flushes the folder; that order is what makes the result
 * whole and lasting. The lock and the age of a temporary together tell a running save from an
 * abandoned one.
 */
#include "framework/fs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <utility>

#include "text/utf8.hpp"

namespace quon::framework {

namespace {

// Reads errno, so it must be called straight after the failing call, before anything else can
// change it.
std::unexpected<std::string> os_failure() { return std::unexpected(os_error_text(errno)); }

// 16 hex digits; a clash is only a retry, since the file is created exclusively.
std::string random_suffix() {
  std::uint64_t bits = 0;
  // GRND_NONBLOCK fails instead of waiting while the system's random pool is not ready. The
  // fallback mixes process id, counter and clock, which is enough for a name that only has to
  // differ.
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    static std::atomic<std::uint64_t> counter{0};
    bits = (static_cast<std::uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1) ^
           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(16, '0');
  // The lowest four bits come first: 0x1F gives "f1" followed by fourteen zeros.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = kHex[(bits >> (4 * i)) & 0xF];
  return text;
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// The descriptor is given up before the result is known, so the destructor cannot close the same
// number again after it was reused elsewhere.
int UniqueFd::close_now() { return ::close(std::exchange(fd_, -1)); }

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    // write may take only part of the bytes; the loop goes on with the rest.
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
  // ENOTDIR means that a parent in the path is a plain file, so nothing can exist below it.
  if (errno == ENOENT || errno == ENOTDIR) return FileState::missing;
  return os_failure();
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_failure();
  std::string content;
  struct stat st {};
  // The size is only a hint to save reallocations. The loop reads to the end whatever it says,
  // since a file may grow or report size 0.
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
  if (!text::is_valid_utf8(content)) return std::unexpected(std::string(kInvalidUtf8Text));
  return content;
}

std::expected<void, std::string> create_dir_all(const std::filesystem::path& path) {
  // Ends the recursion for a relative path, whose topmost parent is empty.
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  struct stat st {};
  // Parents are made only when mkdir reports one missing: for "a/b/c" with only "a" present, the
  // call recurses to "a/b" and then tries "a/b/c" again.
  if (err == ENOENT) {
    if (path.has_parent_path() && path.parent_path() != path) {
      if (auto parent = create_dir_all(path.parent_path()); !parent) return parent;
    }
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    err = errno;
  }
  // Covers a directory that was there before or that another process made in the meantime. stat
  // follows links, so a link to a directory counts too.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::unexpected(os_error_text(err));
}

std::expected<SiblingTemporary, std::string> write_sibling_temporary(const std::filesystem::path& path,
                                                                     std::string_view bytes, unsigned mode) {
  // O_EXCL makes each save's file its own, whatever other saves of the same target do.
  int raw = -1;
  std::filesystem::path temporary;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temporary = path;
    temporary += ".tmp-" + random_suffix();
    raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // Only a name clash is worth another try; other failures would just repeat.
    if (raw < 0 && errno != EEXIST) return os_failure();
  }
  if (raw < 0) return std::unexpected(os_error_text(EEXIST));
  UniqueFd fd(raw);
  auto abandon = [&](std::string text) -> std::expected<SiblingTemporary, std::string> {
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(text));
  };
  // The lock lives on in a duplicate after the file is closed, until the save is done with it.
  // Best effort: where the file system keeps no locks, the file's age alone protects it.
  UniqueFd lock(::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 ? ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0) : -1);
  if (auto written = write_all(fd.get(), bytes); !written) return abandon(written.error());
  // Flushed before the caller renames it, or a power loss could leave the new name on a file
  // without its content.
  if (::fsync(fd.get()) != 0) return abandon(os_error_text(errno));
  // Some file systems report a failed write only at close, so its result counts as part of the
  // save.
  if (fd.close_now() != 0) return abandon(os_error_text(errno));
  return SiblingTemporary{std::move(temporary), std::move(lock)};
}

bool is_temporary_of(std::string_view file_name, std::string_view target_name) {
  constexpr std::string_view kInfix = ".tmp-";
  constexpr std::size_t kSuffixSize = 16;
  if (target_name.empty() || file_name.size() != target_name.size() + kInfix.size() + kSuffixSize) return false;
  if (!file_name.starts_with(target_name) || file_name.substr(target_name.size(), kInfix.size()) != kInfix)
    return false;
  // For "state.json" a match is 10 + 5 + 16 = 31 characters long, such as
  // "state.json.tmp-0123456789abcdef".
  return file_name.find_first_not_of("0123456789abcdef", target_name.size() + kInfix.size()) == std::string_view::npos;
}

void remove_stale_temporaries(const std::filesystem::path& path, std::chrono::system_clock::time_point now) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const auto target = path.filename().string();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto candidate = it->path();
    if (!is_temporary_of(candidate.filename().string(), target)) continue;
    struct stat st {};
    // lstat does not follow links, so a link that bears a matching name is left alone.
    if (::lstat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
    if (now - modified < kStaleTemporaryAge) continue;
    // A save still holding its file (one stuck for longer than the age above) keeps it.
    UniqueFd fd(::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Only EWOULDBLOCK shows that a save holds the file. Another flock failure means the file
    // system has no locks, and then the age decides.
    if (fd.get() < 0 || (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)) continue;
    ::unlink(candidate.c_str());
  }
}

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                         unsigned mode) {
  remove_stale_temporaries(path);
  auto temporary = write_sibling_temporary(path, bytes, mode);
  if (!temporary) return std::unexpected(temporary.error());
  if (::rename(temporary->path.c_str(), path.c_str()) != 0) {
    // Kept aside because unlink may overwrite errno.
    int err = errno;
    ::unlink(temporary->path.c_str());
    return std::unexpected(os_error_text(err));
  }
  sync_directory(path.parent_path());
  return {};
}

void sync_directory(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return os_failure();
  return {};
}

}  // namespace quon::framework
