/*
 * Reads from /proc how this process was started and starts the same program again, either beside
 * this process or in its place. The LaunchInfo from launch_info_of_this_process feeds both
 * relaunch and exec_in_place, which build their argument list the same way.
 */
#include "framework/relaunch.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "framework/fs.hpp"

extern char** environ;

namespace quon::framework {

std::expected<LaunchInfo, std::string> launch_info_of_this_process() {
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the running program file: " + ec.message());
  // Already replaced underneath us: the kernel marks the old image.
  std::string text = executable.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) executable = text.substr(0, text.size() - kDeleted.size());

  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(in), {}};
  LaunchInfo info{executable, {}};
  std::size_t start = 0;
  // Each argument ends in a NUL byte: "app\0-v\0" gives "app" and "-v", and an empty argument
  // between two NULs is kept.
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    info.arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  // Keeps argument 0 present even when the command line could not be read.
  if (info.arguments.empty()) info.arguments.push_back(executable.string());
  return info;
}

namespace {

// The pointers borrow the strings in launch, which must stay alive and unchanged while the vector
// is in use. The closing null marks the end of the list for the exec calls.
std::vector<char*> argument_vector(const LaunchInfo& launch) {
  std::vector<char*> argv;
  for (const auto& a : launch.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::expected<void, std::string> relaunch(const LaunchInfo& launch) {
  auto argv = argument_vector(launch);
  pid_t child = 0;
  // posix_spawn returns its error number instead of setting errno.
  int err = ::posix_spawn(&child, launch.executable.c_str(), nullptr, nullptr, argv.data(), environ);
  if (err != 0) return std::unexpected("cannot start " + launch.executable.string() + ": " + os_error_text(err));
  return {};
}

std::string exec_in_place(const LaunchInfo& launch) {
  auto argv = argument_vector(launch);
  ::execv(launch.executable.c_str(), argv.data());
  return "cannot start " + launch.executable.string() + ": " + os_error_text(errno);
}

}  // namespace quon::framework
