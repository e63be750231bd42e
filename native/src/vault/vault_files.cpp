#include "vault/vault_files.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "framework/fs.hpp"

namespace quon::vault {

namespace {

// A fresh 0600 file beside the target with a random name.
std::expected<std::pair<int, std::filesystem::path>, std::string> open_temporary(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto candidate = path;
    candidate += ".tmp-" + std::to_string(randombytes_uniform(1u << 30));
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{fd, candidate};
    if (errno != EEXIST) return std::unexpected(framework::os_error_text(errno));
  }
  return std::unexpected(std::string("no free temporary file name"));
}

std::expected<std::filesystem::path, std::string> write_temporary(const std::filesystem::path& path,
                                                                  std::span<const std::uint8_t> bytes) {
  auto opened = open_temporary(path);
  if (!opened) return std::unexpected(opened.error());
  framework::UniqueFd fd(opened->first);
  const auto& temporary = opened->second;
  auto fail = [&](std::string text) -> std::expected<std::filesystem::path, std::string> {
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(text));
  };
  if (auto written =
          framework::write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      !written)
    return fail(written.error());
  if (::fsync(fd.get()) != 0) return fail(framework::os_error_text(errno));
  if (fd.close_now() != 0) return fail(framework::os_error_text(errno));
  return temporary;
}

void sync_directory(const std::filesystem::path& dir) {
  framework::UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ReadFailure> read_small_file(const std::filesystem::path& path,
                                                                      std::size_t max_bytes) {
  framework::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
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
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto parent = create_private_dirs(path.parent_path()); !parent) return parent;
  }
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return std::unexpected(framework::os_error_text(errno));
}

std::expected<bool, std::string> publish_new_file(const std::filesystem::path& path, std::string_view bytes) {
  auto temporary = write_temporary(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!temporary) return std::unexpected(temporary.error());
  int linked = ::link(temporary->c_str(), path.c_str());
  int err = errno;
  ::unlink(temporary->c_str());
  if (linked == 0) {
    sync_directory(path.parent_path());
    return true;
  }
  if (err == EEXIST) return false;
  return std::unexpected(framework::os_error_text(err));
}

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes) {
  auto temporary = write_temporary(path, bytes);
  if (!temporary) return std::unexpected(temporary.error());
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temporary->c_str());
    return std::unexpected(framework::os_error_text(err));
  }
  sync_directory(path.parent_path());
  return {};
}

}  // namespace quon::vault
