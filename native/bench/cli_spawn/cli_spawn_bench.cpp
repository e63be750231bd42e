// What the router, the pointer and the runner add to one run of the command-line program:
// spawn_quon_skills_list through the router against posix_spawn + waitpid of the same
// program, both with the fake program that exits at once. The 10 ms poll bounds the gap.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include "lib/app_handle_factory.hpp"
#include "lib/command_router.hpp"
#include "testing/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sets up a temporary home directory with a copy of the fake program and the serve.json that names
// it. Member order matters: root is read from dir, and runtime is declared before app, so it is
// built first and destroyed later.
struct Home {
  quon::testing::TempDir dir{"quon-bench-"};
  fs::path root = dir.path();
  fs::path program;
  std::shared_ptr<quon::framework::Runtime> runtime = std::make_shared<quon::framework::Runtime>();
  std::optional<quon::framework::AppHandle> app;

  Home() {
    fs::path home = root / "quon-home";
    program = home / "bin" / "quon.exe";
    fs::create_directories(program.parent_path());
    fs::copy_file(QUON_FAKE_CLI_PATH, program);
    fs::permissions(program, fs::perms::owner_all);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before make_app_handle runs.
    std::ofstream(home / "serve.json")
        << R"({"token":"t","bindHost":"127.0.0.1","korvelPort":1,"dataPort":2,"quonBin":")" << program.string()
        << R"(","installForm":"release","installRoot":")" << program.parent_path().string()
        << R"(","cliVersion":"1.0.0"})";
    // Logging to /dev/null keeps the fake's own work the same in both measurements.
    ::setenv("QUON_FAKE_CLI_LOG", "/dev/null", 1);
    auto env = quon::framework::Environment::fixed({{"HOME", root.string()}, {"QUON_HOME", home.string()}});
    app = quon::lib::make_app_handle(env, runtime, nullptr);
  }
};

// Built on the first call. Both benchmarks call it before their loops, which keeps the setup out
// of the timings.
Home& home() {
  static Home instance;
  return instance;
}

std::mutex samples_mutex;
std::vector<double> router_ms;
std::vector<double> spawn_ms;

void record(std::vector<double>& samples, Clock::duration elapsed) {
  std::lock_guard lock(samples_mutex);
  samples.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
}

void BM_SkillsListThroughRouter(benchmark::State& state) {
  auto& h = home();
  for (auto _ : state) {
    auto start = Clock::now();
    // A promise takes one value, so each run needs a new one. The responder fills it and get
    // blocks until then, so the time covers the whole way from request to answer.
    std::promise<quon::framework::Answer> answered;
    auto answer = answered.get_future();
    quon::framework::Invocation invocation{
        "spawn_quon_skills_list", quon::json::Json::object(), *h.app, "main",
        quon::framework::Responder([&answered](quon::framework::Answer a) { answered.set_value(std::move(a)); })};
    quon::lib::command_router(invocation);
    auto result = answer.get();
    auto elapsed = Clock::now() - start;
    if (!result.ok) state.SkipWithError(result.json.c_str());
    record(router_ms, elapsed);
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
}

void BM_PosixSpawnAndWait(benchmark::State& state) {
  auto& h = home();
  std::string program = h.program.string();
  std::vector<std::string> words{program, "skills", "list", "--json"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  // posix_spawn finds the end of the argument list by this null. The other pointers lead into
  // words, which must stay unchanged while argv is in use.
  argv.push_back(nullptr);
  for (auto _ : state) {
    auto start = Clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) state.SkipWithError("posix_spawn failed");
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Read after waitpid, so the span covers the child's whole life as well as the setup of its
    // file actions.
    auto elapsed = Clock::now() - start;
    record(spawn_ms, elapsed);
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
}

// With a fixed count the library makes no trial runs, whose samples would also land in the
// vectors. UseManualTime reports the value given to SetIterationTime, which leaves out the work of
// record.
BENCHMARK(BM_PosixSpawnAndWait)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_SkillsListThroughRouter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// Takes a copy, so sorting leaves the caller's samples in order. An even count averages the two
// middle values: 1, 2, 4, 9 gives 3.
double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  auto n = samples.size();
  return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A benchmark left out by a filter has no samples, so its median is 0 here.
  double reference = median(spawn_ms);
  double routed = median(router_ms);
  std::printf(
      "cli_spawn: posix_spawn+waitpid median %.2f ms, spawn_quon_skills_list median %.2f ms, "
      "difference %.2f ms (target <= 12 ms)\n",
      reference, routed, routed - reference);
  // _Exit need not flush streams and runs no static destructors, so without this the line could be
  // lost when stdout is a pipe or file.
  std::fflush(stdout);
  std::_Exit(0);
}
