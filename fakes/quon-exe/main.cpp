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
#include <variant>
#include <vector>

#include "builtins.hpp"
#include "contract.hpp"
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

// The answer of a run that no rule scripted: the settings commands, then the first-run commands.
std::optional<json> acted_out(const json& scenario, const std::vector<std::string>& args,
                              const fake_cli::World& world) {
  if (auto settings = fake_cli::settings_rule(scenario, args, world)) return settings;
  return fake_cli::builtin_rule(scenario, args, world);
}

// What the program writes before a fault ends it: the first half of its answer.
std::string first_half(const std::string& text) { return text.substr(0, text.size() / 2); }

// A rule's "fault" laid over the answer the run would have given (see the README).
json with_fault(const json& rule, const json& answer) {
  const std::string fault = rule.at("fault").get<std::string>();
  const std::string out = answer.value("stdout", std::string());
  const std::string working = rule.value("stderr", std::string("working…\n"));
  json faulted = {{"fault", fault}};
  if (fault == "partial") {
    faulted["stdout"] = first_half(out.empty() ? std::string("{\"partial\":true}") : out);
    faulted["stderr"] = answer.value("stderr", std::string());
    faulted["exitCode"] = answer.value("exitCode", 0);
  } else if (fault == "garbage") {
    faulted["stdoutHex"] = "00 ff fe 80 67 61 72 62 61 67 65 00 1b 5b 33 31 6d c3 28 0a";
    faulted["exitCode"] = 0;
  } else if (fault == "kill") {
    faulted["stdout"] = first_half(out);
    faulted["stderr"] = working;
  } else if (fault == "hang") {
    faulted["stderr"] = working;
  } else if (fault == "endless") {
    faulted["endless"] = out.empty() ? std::string("x") : out;
  } else {
    scenario_error("unknown fault " + fault + " (hang, kill, partial, garbage or endless)");
  }
  return faulted;
}

// Writes the text again and again until nobody reads any more (the pipe breaks and ends the run).
[[noreturn]] void write_without_end(const std::string& unit) {
  std::string chunk;
  while (chunk.size() < 65536) chunk += unit;
  for (;;) {
    if (::write(STDOUT_FILENO, chunk.data(), chunk.size()) < 0) std::_Exit(141);
  }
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

  // Argument lists outside the program's contract are refused before any rule sees them.
  fake_cli::Verdict verdict = fake_cli::judge_arguments(args);
  std::optional<std::string> refused;
  if (auto* refusal = std::get_if<fake_cli::Refused>(&verdict)) refused = refusal->reason;

  json rule = json::object();
  bool scripted = false;
  if (std::ifstream in{scenario_path}; in && !refused) {
    std::stringstream text;
    text << in.rdbuf();
    json scenario = json::parse(text.str(), nullptr, false);
    if (scenario.is_discarded() || !scenario.is_object()) scenario_error("the scenario is not a JSON object");
    try {
      for (const auto& candidate : scenario.value("rules", json::array())) {
        if (matches(candidate, args)) {
          rule = candidate;
          scripted = true;
          break;
        }
      }
    } catch (const json::exception& e) {
      scenario_error(e.what());
    }
    fake_cli::World world{self, quon_home(), log_path.parent_path() / "fake-cli-state.json"};
    if (!scripted) {
      if (auto acted = acted_out(scenario, args, world)) rule = std::move(*acted);
    } else if (rule.contains("fault")) {
      rule = with_fault(rule, acted_out(scenario, args, world).value_or(json::object()));
    }
  }
  // A word that is no command of the program is answered only when a test scripted it.
  if (!refused && !scripted && std::holds_alternative<fake_cli::NotACommand>(verdict))
    refused = "quon: error: unknown command: " + (args.empty() ? std::string("(none)") : args[0]);
  if (refused) rule = json{{"exitCode", 2}, {"stderr", fake_cli::refusal_envelope(*refused)}};

  try {
    write_all(STDOUT_FILENO, stream_bytes(rule, "stdout"));
    write_all(STDERR_FILENO, stream_bytes(rule, "stderr"));
    // Logged once the output is out, so a test that sees the line knows what the run wrote.
    json record{{"args", fake_cli::loggable_arguments(args)}, {"fds", descriptors}, {"stdin", standard_input}};
    if (refused) record["refused"] = *refused;
    append_log(log_path, record);

    const std::string fault = rule.value("fault", std::string());
    if (fault == "endless") write_without_end(rule.at("endless").get<std::string>());
    if (fault == "hang") {
      for (;;) ::pause();  // until a signal ends it
    }
    if (fault == "kill") ::kill(::getpid(), SIGKILL);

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
