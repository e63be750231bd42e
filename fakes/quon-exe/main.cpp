// A stand-in for the command-line program quon.exe, for tests and local runs.
// It appends each argument list it receives to a log and answers as a scenario file says; a
// scenario may also have it act out a first run (profile, serve start, upgrade), see builtins.hpp,
// and keep the settings the desktop program changes, see settings.hpp.
// The scenario format is described in fakes/README.md.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "builtins.hpp"
#include "settings.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kScenarioError = 97;

std::string link_target(const std::string& path) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// Descriptors open at start, before this program opens anything itself.
std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return fds;
  int own = ::dirfd(dir);
  while (auto* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) return;
    done += static_cast<std::size_t>(n);
  }
}

[[noreturn]] void scenario_error(const std::string& message) {
  write_all(STDERR_FILENO, "fake quon.exe: " + message + "\n");
  std::_Exit(kScenarioError);
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  std::string digits;
  for (char c : hex) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  if (digits.size() % 2 != 0) scenario_error("odd number of hex digits");
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// text (or hex bytes), repeated.
std::string stream_bytes(const json& rule, const std::string& name) {
  std::string unit;
  if (rule.contains(name + "Hex")) {
    unit = from_hex(rule.at(name + "Hex").get<std::string>());
  } else {
    unit = rule.value(name, std::string());
  }
  long repeat = rule.value(name + "Repeat", 1L);
  std::string bytes;
  bytes.reserve(unit.size() * static_cast<std::size_t>(repeat > 0 ? repeat : 0));
  for (long i = 0; i < repeat; ++i) bytes += unit;
  return bytes;
}

bool matches(const json& rule, const std::vector<std::string>& args) {
  if (rule.contains("args") && rule.at("args").get<std::vector<std::string>>() != args) return false;
  if (rule.contains("prefix")) {
    auto prefix = rule.at("prefix").get<std::vector<std::string>>();
    if (prefix.size() > args.size() || !std::equal(prefix.begin(), prefix.end(), args.begin())) return false;
  }
  return true;
}

void append_log(const fs::path& log, const json& record) {
  std::string line = record.dump() + "\n";
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) scenario_error("cannot open the log " + log.string());
  write_all(fd, line);  // one write per line: concurrent runs never interleave
  ::close(fd);
}

// Where the real program keeps its state: QUON_HOME, else .quon in the user's home folder.
fs::path quon_home() {
  if (auto home = env("QUON_HOME")) return *home;
  return fs::path(env("HOME").value_or("/")) / ".quon";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> descriptors = open_descriptors();
  std::string standard_input = link_target("/proc/self/fd/0");
  std::vector<std::string> args(argv + 1, argv + argc);
  fs::path self = link_target("/proc/self/exe");

  fs::path scenario_path =
      env("QUON_FAKE_CLI_SCENARIO").value_or((self.parent_path() / "fake-cli-scenario.json").string());
  fs::path log_path = env("QUON_FAKE_CLI_LOG").value_or((scenario_path.parent_path() / "fake-cli-log.jsonl").string());

  json rule = json::object();
  if (std::ifstream in{scenario_path}) {
    std::stringstream text;
    text << in.rdbuf();
    json scenario = json::parse(text.str(), nullptr, false);
    if (scenario.is_discarded() || !scenario.is_object()) scenario_error("the scenario is not a JSON object");
    bool matched = false;
    try {
      for (const auto& candidate : scenario.value("rules", json::array())) {
        if (matches(candidate, args)) {
          rule = candidate;
          matched = true;
          break;
        }
      }
    } catch (const json::exception& e) {
      scenario_error(e.what());
    }
    if (!matched) {
      fake_cli::World world{self, quon_home(), log_path.parent_path() / "fake-cli-state.json"};
      if (auto settings = fake_cli::settings_rule(scenario, args, world)) {
        rule = std::move(*settings);
      } else if (auto builtin = fake_cli::builtin_rule(scenario, args, world)) {
        rule = std::move(*builtin);
      }
    }
  }

  try {
    write_all(STDOUT_FILENO, stream_bytes(rule, "stdout"));
    write_all(STDERR_FILENO, stream_bytes(rule, "stderr"));
    // Logged once the output is out, so a test that sees the line knows what the run wrote.
    append_log(log_path, json{{"args", args}, {"fds", descriptors}, {"stdin", standard_input}});

    if (long hold = rule.value("grandchildMs", 0L); hold > 0) {
      if (::fork() == 0) {
        // Keeps both inherited outputs open after this process has ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(hold));
        std::_Exit(0);
      }
    }
    if (long delay = rule.value("delayMs", 0L); delay > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (rule.value("deleteSelf", false)) ::unlink(self.c_str());
    if (int signal_number = rule.value("signal", 0); signal_number > 0) {
      ::signal(signal_number, SIG_DFL);
      ::kill(::getpid(), signal_number);
    }
    return rule.value("exitCode", 0);
  } catch (const json::exception& e) {
    scenario_error(e.what());
  }
}
