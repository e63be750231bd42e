// fetch_data_view through the router against a loopback data service, next to the floor: a
// bare libcurl GET of the same URL on one reused handle. The command is started as the window
// starts it, on a thread running its main loop; for comparison also from a thread without one,
// where it runs on the runtime. Also the cost of one `curl` process per request, when the program
// is installed. Medians of single requests compare.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <glib.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/app_handle_factory.hpp"
#include "app/command_router.hpp"
#include "framework/invocation.hpp"

namespace {

constexpr int kInProcessSamples = 1000;
constexpr int kProcessSamples = 40;

// Builds the fixed answer of the service: 20 rows, t-0 to t-19, with leads rising in steps of 7
// from 0 to 133. The comma goes before each row but the first, which keeps the array valid JSON.
std::string envelope_body() {
  std::string rows;
  for (int i = 0; i < 20; ++i) {
    if (i) rows += ",";
    rows += R"({"task_id":"t-)" + std::to_string(i) + R"(","name":"task )" + std::to_string(i) + R"(","leads":)" +
            std::to_string(i * 7) + R"(,"status":"running"})";
  }
  return R"({"type":"task_board","generated_at":"2026-01-01T00:00:00Z","stale":false,"data":{"tasks":[)" + rows + "]}}";
}

// A loopback server with its own thread. The port is bound before the thread starts, so base gives
// the real address once the constructor returns. The wait for is_running ensures that the server
// is up before the first request, and before stop can be called.
struct Service {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  Service() {
    static const std::string body = envelope_body();
    server.Get("/api/v1/workspace/task-board",
               [](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
    // Without it, delayed acknowledgements would dominate every loopback exchange.
    server.set_tcp_nodelay(true);
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop makes listen_after_bind return, and the join must follow: destroying a thread object that
  // is still joinable ends the program.
  ~Service() {
    server.stop();
    thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

Service& service() {
  static Service instance;
  return instance;
}

// libcurl may hand over one body in several pieces, so each is appended. Returning a number other
// than the bytes received would make it abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// For an even count this takes the upper of the two middle values: 1000 samples give index 500
// after sorting. No samples give 0.
double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double micros_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Carries results from the benchmarks to main, where a zero stands for a benchmark that did not
// run.
struct Medians {
  double on_loop = 0;
  double on_runtime = 0;
  double bare_get = 0;
  double curl_program = 0;
};
Medians medians;

const std::shared_ptr<quon::framework::Runtime>& runtime() {
  static auto instance = std::make_shared<quon::framework::Runtime>();
  return instance;
}

// One request through the router; with a loop context, the calling thread runs that loop (as the
// window's thread does) until the answer is in.
quon::framework::Answer fetch_view(GMainContext* loop) {
  // Created on the first call and shared by both variants, so its cost falls into one timed
  // sample, which hardly moves a median over 1000.
  static auto app = quon::app::make_app_handle(quon::framework::Environment::fixed({}), runtime(), nullptr);
  const quon::json::Json args{{"dataServiceUrl", service().base()}, {"viewType", "task_board"}, {"token", "t"}};
  std::promise<quon::framework::Answer> answered;
  auto answer = answered.get_future();
  // Needed beside the future because the loop path must keep running the context while it waits;
  // blocking in get would stop the loop from dispatching.
  std::atomic<bool> done{false};
  quon::framework::Invocation invocation{"fetch_data_view", args, app, "main",
                                         quon::framework::Responder([&](quon::framework::Answer a) {
                                           answered.set_value(std::move(a));
                                           done = true;
                                         })};
  quon::app::command_router(invocation);
  if (loop) {
    while (!done) g_main_context_iteration(loop, TRUE);
  }
  return answer.get();
}

// The requests alternate with the floor's, so a machine whose load changes during the run weighs on both alike.
void BM_fetch_data_view_vs_bare_libcurl(benchmark::State& state, bool on_loop) {
  GMainContext* loop = nullptr;
  // Makes the new context the thread's default, so GLib asynchronous work started here reports to
  // it, and takes ownership so this thread may run it.
  if (on_loop) {
    loop = g_main_context_new();
    g_main_context_push_thread_default(loop);
    g_main_context_acquire(loop);
  }
  CURL* easy = curl_easy_init();
  // Asking for the service here starts it before the first clock reading.
  const std::string url = service().base() + "/api/v1/workspace/task-board";
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  // An empty proxy string turns proxies off, even those set in the environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");

  std::vector<double> ours, floor;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto result = fetch_view(loop);
    ours.push_back(micros_since(start));
    if (!result.ok) state.SkipWithError(result.json.c_str());

    start = std::chrono::steady_clock::now();
    // Without this the string would grow by a whole response per request.
    body.clear();
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("bare GET failed");
    floor.push_back(micros_since(start));
    // The reported time is the sum of both requests, in seconds: 300 and 250 microseconds give
    // 0.00055. The separate figures are in the counters.
    state.SetIterationTime((ours.back() + floor.back()) / 1e6);
  }
  curl_easy_cleanup(easy);
  if (loop) {
    g_main_context_release(loop);
    g_main_context_pop_thread_default(loop);
  }
  (on_loop ? medians.on_loop : medians.on_runtime) = median(ours);
  // The floor is measured in both variants but kept from the loop one, so both ratios in main
  // share a divisor. Without that run bare_get stays 0 and main prints neither ratio.
  if (on_loop) medians.bare_get = median(floor);
  state.counters["fetch_data_view_us"] = median(ours);
  state.counters["bare_libcurl_us"] = median(floor);
  state.counters["ratio"] = median(ours) / median(floor);
}

void BM_curl_program(benchmark::State& state, std::string program) {
  const std::string url = service().base() + "/api/v1/workspace/task-board";
  std::vector<double> samples;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    // The child replaces itself with curl. If that fails, _exit ends it at once with 127, without
    // flushing buffers copied from the parent, and the check after waitpid reports it.
    if (pid == 0) {
      ::execl(program.c_str(), "curl", "-s", "-o", "/dev/null", "--noproxy", "*", url.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl program failed");
    samples.push_back(micros_since(start));
    state.SetIterationTime(samples.back() / 1e6);
  }
  medians.curl_program = median(samples);
  state.counters["curl_program_us"] = medians.curl_program;
}

// Tries three fixed paths in order and does not search PATH. An empty result makes main leave the
// curl benchmark unregistered.
std::string find_curl() {
  for (const char* candidate : {"/usr/bin/curl", "/bin/curl", "/usr/local/bin/curl"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // Done before service and runtime, which start on first use inside a benchmark, bring in further
  // threads.
  curl_global_init(CURL_GLOBAL_ALL);
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("fetch_data_view_on_loop_vs_bare_libcurl", BM_fetch_data_view_vs_bare_libcurl, true)
      ->Iterations(kInProcessSamples)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("fetch_data_view_on_runtime_vs_bare_libcurl", BM_fetch_data_view_vs_bare_libcurl, false)
      ->Iterations(kInProcessSamples)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  std::string curl = find_curl();
  if (!curl.empty()) {
    benchmark::RegisterBenchmark("curl_program", BM_curl_program, curl)
        ->Iterations(kProcessSamples)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();

  if (medians.bare_get > 0) {
    std::printf("fetch_data_view median %.1f us, bare libcurl GET median %.1f us, ratio %.2f (target <= 1.2)\n",
                medians.on_loop, medians.bare_get, medians.on_loop / medians.bare_get);
    if (medians.on_runtime > 0) {
      std::printf("started off the loop (as a runtime task) %.1f us, ratio %.2f (for information)\n",
                  medians.on_runtime, medians.on_runtime / medians.bare_get);
    }
  }
  if (medians.curl_program > 0) {
    std::printf("curl program median %.1f us per request (a new process each time)\n", medians.curl_program);
  }
  benchmark::Shutdown();
  return 0;
}
