// Round trips from the page through the bridge against the same round trip in a bare WebKitGTK page
// with the program's hops and nothing of its own: the same message posted, answered by a call of
// one fixed function in the page with the same answer, parsed the same way. Two commands: one
// answered on the window's thread (load_config) and one that runs on the runtime's pool, as most
// commands do (load_serve_state, which the log-in page reads), so the hand-over between threads a
// user waits for is in the figure.
// Both windows are started once and their runs alternate, each started once its page has shown
// its first screen, so neither is timed while its page still boots and paints, and each pair of
// runs sees the same load. The page's clock is coarse (1 ms), so a run makes its N calls in 20
// batches and gives the median of the batches' per-call means. A run's time moves by a factor of
// three from one round to the next with both windows alike, so the ratio is the median of the
// rounds' own ratios, beside the medians of the runs.

#include <signal.h>

#include "bench_support.hpp"
#include "testing/webdriver_session.hpp"

using namespace quon;
using namespace std::chrono_literals;

namespace {

// The page's own line once its first screen is up: the program prints it with the trace on, the
// bare window, which has no bridge to hand it to, on its console.
const std::string kFirstScreen = R"(\[QUON_PERF\] page first_content=\S+ wall_ms=([0-9]+))";

// The commands timed, and whether each runs on the runtime's pool.
struct Timed {
  const char* command;
  const char* how;
};
constexpr Timed kCommands[] = {{"load_config", "answered on the window's thread"},
                               {"load_serve_state", "a task on the runtime's pool"}};

std::optional<double> program_run(testing::WebDriverSession& session, const std::string& command, int calls) {
  auto median = session.execute_async(
      "const done = arguments[arguments.length - 1]; const n = arguments[0]; const command = arguments[1];"
      "(async () => { const t = []; for (let b = 0; b < 20; b++) { const s = performance.now();"
      " for (let i = 0; i < n / 20; i++) await window.__QUON__.invoke(command);"
      " t.push((performance.now() - s) / (n / 20)); }"
      " t.sort((a, b) => a - b); return t[t.length >> 1]; })().then(done, (e) => done(String(e)));",
      json::Json::array({calls, command}));
  if (median && median->is_number()) return median->get<double>();
  std::cerr << "the page loop failed: " << (median ? json::dump_compact(*median) : median.error()) << "\n";
  return std::nullopt;
}

// The answer's JSON text, as the bare window gives it back.
std::optional<std::string> program_answer(testing::WebDriverSession& session, const std::string& command) {
  auto answer = session.execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.__QUON__.invoke(arguments[0]).then((value) => done(JSON.stringify(value)), (e) => done(null));",
      json::Json::array({command}));
  if (answer && answer->is_string()) return answer->get<std::string>();
  return std::nullopt;
}

// The bare window's run `run` (from 1): its result is the run-th it prints.
std::optional<double> bare_run(const testing::ChildProcess& bare, const std::filesystem::path& log, int run) {
  if (::kill(bare.pid(), SIGUSR1) != 0) return std::nullopt;
  std::optional<double> median;
  std::regex result(R"(ipc_median_ms=([0-9.]+))");
  testing::wait_until(120s, [&] {
    auto text = testing::read_file_text(log);
    int seen = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), result), end; it != end; ++it) {
      if (++seen == run) {
        median = std::stod((*it)[1]);
        return true;
      }
    }
    return false;
  });
  if (!median) std::cerr << "the bare page loop failed\n" << testing::read_file_text(log);
  return median;
}

// One command's rounds: the program's and the bare window's runs taking turns, the bare window
// started for this command with the program's answer to it.
bool time_command(testing::WebDriverSession& session, const testing::XvfbDisplay& display, const std::string& command,
                  int calls, int rounds, std::vector<double>& ours, std::vector<double>& reference) {
  auto answer = program_answer(session, command);
  if (!answer) {
    std::cerr << command << ": the program gave no answer\n";
    return false;
  }
  auto bare_home = testing::make_temp_dir("quon-bench-");
  auto bare_log = bare_home / "out.log";
  bool done = false;
  {
    auto spawned = testing::ChildProcess::spawn({{QUON_BARE_BINARY, "--ipc", std::to_string(calls), *answer, command},
                                                 bench::isolated_env(display, bare_home),
                                                 bare_log,
                                                 bare_log});
    // One untimed run each first: what either page does once its first screen is up (the program's
    // page prepares its secure store and reads the machine's form then) stays out of the rounds.
    if (spawned && bench::wait_for_number(bare_log, kFirstScreen, 60s) && program_run(session, command, calls) &&
        bare_run(*spawned, bare_log, 1)) {
      // The two runs of a round take turns going first.
      for (int i = 0; i < rounds; ++i) {
        std::optional<double> program;
        if (i % 2 == 0) program = program_run(session, command, calls);
        auto window = bare_run(*spawned, bare_log, i + 2);
        if (i % 2 == 1) program = program_run(session, command, calls);
        if (!program || !window) break;
        ours.push_back(*program);
        reference.push_back(*window);
      }
      done = static_cast<int>(ours.size()) == rounds;
    } else {
      std::cerr << "no first screen seen in the bare window, or a first run failed\n"
                << testing::read_file_text(bare_log);
    }
  }
  std::filesystem::remove_all(bare_home);
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::stoi(argv[1]) : 1000;
  int rounds = argc > 2 ? std::stoi(argv[2]) : 15;
  auto display = testing::XvfbDisplay::start();
  if (!display) {
    std::cerr << display.error() << "\n";
    return 1;
  }
  auto program_home = testing::make_temp_dir("quon-bench-");
  auto program_log = program_home / "program.log";
  bool measured = true;
  std::vector<std::vector<double>> ours(std::size(kCommands)), reference(std::size(kCommands));
  {
    auto session = testing::WebDriverSession::start({bench::program_binary(QUON_DESKTOP_BINARY),
                                                     {"--automation"},
                                                     bench::isolated_env(*display, program_home),
                                                     program_log});
    if (!session) std::cerr << session.error() << "\n";
    if (!session || !bench::wait_for_number(program_log, kFirstScreen, 60s)) {
      std::cerr << "no first screen seen\n" << testing::read_file_text(program_log);
      measured = false;
    }
    for (std::size_t c = 0; measured && c < std::size(kCommands); ++c) {
      measured = time_command(**session, *display, kCommands[c].command, calls, rounds, ours[c], reference[c]);
    }
  }
  std::filesystem::remove_all(program_home);
  if (!measured) return 1;
  for (std::size_t c = 0; c < std::size(kCommands); ++c) {
    bench::print_ratio(
        std::string("IPC round trip of ") + kCommands[c].command + ", " + kCommands[c].how + " (median ms)",
        bench::median(ours[c]), bench::median(reference[c]), "ms", 1.5, bench::median_of_ratios(ours[c], reference[c]));
  }
  return 0;
}
