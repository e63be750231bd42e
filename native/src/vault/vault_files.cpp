/*
 * Reads, creates and replaces the vault's small files straight through POSIX calls, and hands
 * failures back as values with the system's error text. Creating and replacing both start from a
 * temporary file beside the target, so a reader never meets half-written content. They differ in
 * the last step: creating keeps a file that is already there, replacing does not.
 */
#include "vault/vault_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/fs.hpp"

namespace quon::vault {

std::expected<std::vector<std::uint8_t>, ReadFailure> read_small_file(const std::filesystem::path& path,
                                                                      std::size_t max_bytes) {
  framework::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A parent that is not a folder counts as missing too, since no file can exist below it.
    int err = errno;
    return std::unexpected(ReadFailure{err == ENOENT || err == ENOTDIR, framework::os_error_text(err)});
  }
  std::vector<std::uint8_t> content;
  std::uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadFailure{false, framework::os_error_text(errno)});
    }
    if (n == 0) break;
    // Checked before appending, so content never outgrows max_bytes; a file of exactly that size
    // passes.
    if (content.size() + static_cast<std::size_t>(n) > max_bytes) {
      return std::unexpected(ReadFailure{false, "file is larger than " + std::to_string(max_bytes) + " bytes"});
    }
    content.insert(content.end(), buffer, buffer + n);
  }
  return content;
}

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& path) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(framework::os_error_text(ENOTDIR));
  }
  // Parents come first: for "a/b", "a" is made before "b", and the recursion ends at an existing
  // folder or the empty path.
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto parent = create_private_dirs(path.parent_path()); !parent) return parent;
  }
  // EEXIST means another process made the entry after the stat() above.
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return std::unexpected(framework::os_error_text(errno));
}

std::expected<bool, std::string> publish_new_file(const std::filesystem::path& path, std::string_view bytes) {
  auto temporary = framework::write_sibling_temporary(path, bytes, 0600);
  if (!temporary) return std::unexpected(temporary.error());
  // link() refuses an existing name, where rename() would replace it.
  int linked = ::link(temporary->path.c_str(), path.c_str());
  // Saved now because unlink() may overwrite errno.
  int err = errno;
  ::unlink(temporary->path.c_str());
  if (linked == 0) {
    framework::sync_directory(path.parent_path());
    return true;
  }
  if (err == EEXIST) return false;
  return std::unexpected(framework::os_error_text(err));
}

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes) {
  return framework::replace_file_atomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600);
}

}  // namespace quon::vault
