/*
 * Replaces a program file by writing a temporary file next to it and renaming that over the
 * target. The order matters: contents and permissions are complete and flushed before the rename
 * makes them visible under the real name. Up to that point a failure removes the temporary file
 * and leaves the target alone.
 */
#include "updater/executable_swap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "framework/fs.hpp"

namespace quon::updater {

namespace {

std::unexpected<std::string> failure(const std::filesystem::path& path, int err) {
  return std::unexpected(path.string() + ": " + framework::os_error_text(err));
}

}  // namespace

std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> bytes) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return failure(target, errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(target.string() + " is not a regular file");
  if (bytes.empty()) return std::unexpected(std::string("the update is empty"));

  std::random_device random;
  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    // The same directory means the same file system, which rename needs to replace the target in
    // one step.
    temporary = target.parent_path() / ("." + target.filename().string() + ".update-" + std::to_string(random()));
    // O_EXCL refuses a name that exists, and only that error leads to another random name. Mode
    // 0700 keeps the unfinished file to its owner until fchmod.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0 && errno != EEXIST) return failure(temporary, errno);
  }
  if (fd < 0) return std::unexpected(std::string("no free temporary file name beside ") + target.string());

  // Takes the error as a value, because close and unlink may overwrite errno.
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return failure(temporary, err);
  };
  for (auto rest = bytes; !rest.empty();) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    // write may take fewer bytes than it was given, so the loop goes on with the remainder.
    rest = rest.subspan(static_cast<std::size_t>(n));
  }
  // The old file's permission bits, without set-id bits an update must not gain.
  if (::fchmod(fd, st.st_mode & 0777) != 0) return abandon(errno);
  // Without this flush a crash after the rename could leave the program's name on incomplete
  // contents.
  if (::fsync(fd) != 0) return abandon(errno);
  // The descriptor is given up even when close fails, so this path cleans up itself rather than
  // calling abandon, which would close it again.
  if (::close(std::exchange(fd, -1)) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    return failure(temporary, err);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    return failure(target, err);
  }
  // Flushes the directory so that the rename itself survives a crash. Errors are ignored, as the
  // new file is already in place.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace quon::updater
