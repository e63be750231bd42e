/*
 * Starts and ends the helper processes of a test, and gathers what it needs around them: a
 * display, an environment, a port and memory figures. A child leads its own process group, so a
 * signal to the negative pid reaches its helpers as well. running() is the one place that reaps
 * the child and records its status; wait_for() polls it and stop() builds on both. The display
 * owns its server process, so the server ends with the display object.
 */
#include "testing/child_process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

extern char** environ;

namespace quon::testing {

std::expected<ChildProcess, std::string> ChildProcess::spawn(const Spec& spec) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // Entries without '=' are dropped, and the first of duplicate names is kept.
    if (eq != std::string_view::npos) env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  for (const auto& [k, v] : spec.env_overrides) env[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // The pointers refer into env_strings and args, which must stay unchanged until execve.
  // Everything is built before fork(), so the child need not allocate.
  std::vector<char*> envp, argv;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = spec.argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) return std::unexpected(std::string("fork failed: ") + std::strerror(errno));
  if (pid == 0) {
    // Parent and child both set the group, because either may run first; stop() can then signal it
    // at once.
    setpgid(0, 0);
    auto redirect = [](const std::optional<std::filesystem::path>& file, int fd) {
      if (!file) return;
      // The copy made by dup2 does not inherit O_CLOEXEC, so only the extra descriptor closes at
      // execve.
      int out = open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out >= 0) dup2(out, fd);
    };
    redirect(spec.stdout_file, STDOUT_FILENO);
    // One file for both streams shares one offset, so neither overwrites the other's lines.
    if (spec.stderr_file && spec.stderr_file == spec.stdout_file) {
      dup2(STDOUT_FILENO, STDERR_FILENO);
    } else {
      redirect(spec.stderr_file, STDERR_FILENO);
    }
    execve(argv[0], argv.data(), envp.data());
    // A program that cannot be started thus shows up as exit status 127, not as a spawn() error.
    // _exit skips the exit handlers and buffered output copied from the parent.
    _exit(127);
  }
  setpgid(pid, pid);
  return ChildProcess(pid);
}

bool ChildProcess::running() {
  if (pid_ < 0 || status_) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    // Death by a signal is reported as shells do: SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return r == 0;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  wait_until(timeout, [&] { return !running(); });
  return status_;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  // True after a move or an earlier stop(), which makes repeated calls harmless.
  if (pid_ < 0) return;
  if (running()) {
    kill(-pid_, SIGTERM);
    if (!wait_for(grace)) {
      kill(-pid_, SIGKILL);
      wait_for(std::chrono::milliseconds(5000));
    }
  }
  // A group can outlive its leader, so this is sent even when the child has already ended.
  kill(-pid_, SIGKILL);  // leftovers of the group (helper processes)
  pid_ = -1;
}

std::expected<XvfbDisplay, std::string> XvfbDisplay::start(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return std::unexpected(std::string("pipe failed"));
  auto screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  auto server = ChildProcess::spawn(
      {{"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
       {},
       std::nullopt,
       std::nullopt});
  // With this copy open, the read below would never see the end of the pipe if the server died
  // early.
  close(fds[1]);
  if (!server) {
    close(fds[0]);
    return std::unexpected(server.error());
  }
  // Xvfb writes its display number and a newline once it has chosen one; "7\n" becomes ":7". This
  // waits until then or until the pipe closes.
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return std::unexpected(std::string("Xvfb did not report a display"));
  return XvfbDisplay(std::move(*server), ":" + number);
}

std::map<std::string, std::string> isolated_env(const XvfbDisplay& display, const std::filesystem::path& home) {
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  return {{"DISPLAY", display.name()},
          {"HOME", home.string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"XDG_DATA_HOME", (home / ".local/share").string()},
          {"XDG_CACHE_HOME", (home / ".cache").string()},
          {"XDG_RUNTIME_DIR", (home / "run").string()},
          {"QUON_HOME", (home / ".quon").string()},
          {"QUON_PERF_TRACE", "1"},
          {"NO_AT_BRIDGE", "1"},
          {"GDK_BACKEND", "x11"}};
}

std::uint16_t free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then tells which port it took. Closing the socket
  // leaves the port for the caller to bind.
  address.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::string read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::uint64_t tree_rss_kib(pid_t root) {
  // Parent links of every process, then the sum over the subtree.
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::istringstream stat(read_file_text(entry.path() / "stat"));
    std::string text = stat.str();
    // The command name stands in parentheses and may itself hold spaces or ')'. In "42 (a) b) S 1"
    // the last ')' leads to state S and parent 1.
    auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(text.substr(close_paren + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    children[parent].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::uint64_t total = 0;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    pid_t pid = pending.back();
    pending.pop_back();
    std::istringstream status(read_file_text("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    // A process that has ended meanwhile reads as empty text and adds nothing. Pages shared
    // between processes count once for each of them.
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) total += std::stoull(line.substr(6));
    }
    for (pid_t child : children[pid]) pending.push_back(child);
  }
  return total;
}

}  // namespace quon::testing
