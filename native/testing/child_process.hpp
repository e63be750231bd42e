#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace quon::testing {

// A child process in a process group of its own, ended with its group when dropped.
class ChildProcess {
 public:
  struct Spec {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env_overrides;  // on top of this process's environment
    std::optional<std::filesystem::path> stdout_file, stderr_file;
  };

  static std::expected<ChildProcess, std::string> spawn(const Spec& spec);

  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess() { stop(); }

  pid_t pid() const { return pid_; }
  bool running();
  // SIGTERM to the group, then SIGKILL after a grace period; reaps the child.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
  // The exit status, when the child ended within the time-out.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A private X server (Xvfb) on a free display number.
class XvfbDisplay {
 public:
  static std::expected<XvfbDisplay, std::string> start(int width = 1600, int height = 1000);
  const std::string& name() const { return name_; }  // ":N"

 private:
  XvfbDisplay(ChildProcess server, std::string name) : server_(std::move(server)), name_(std::move(name)) {}
  ChildProcess server_;
  std::string name_;
};

// The environment of the program on `display` with everything it keeps under `home` (created with
// a private run folder), its start-up trace on and no accessibility bus.
std::map<std::string, std::string> isolated_env(const XvfbDisplay& display, const std::filesystem::path& home);

std::uint16_t free_loopback_port();
std::string read_file_text(const std::filesystem::path& path);
// Resident set size in KiB of a process and all its descendants.
std::uint64_t tree_rss_kib(pid_t root);

}  // namespace quon::testing
