// Round trip of load_config from the page through the bridge against a bare script-message round
// trip with reply in a bare WebKitGTK page. The page's clock is coarse (1 ms), so the N calls run
// in 20 batches and the median of the batches' per-call means is reported.

#include "bench_support.hpp"
#include "testing/webdriver_session.hpp"

using namespace quon;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::stoi(argv[1]) : 1000;
  auto display = testing::XvfbDisplay::start();
  if (!display) return 1;

  auto home = testing::make_temp_dir("quon-bench-");
  double ours = 0;
  {
    auto session = testing::WebDriverSession::start(
        {QUON_DESKTOP_BINARY, {"--automation"}, bench::isolated_env(*display, home), home / "program.log"});
    if (!session) {
      std::cerr << session.error() << "\n";
      return 1;
    }
    testing::wait_until(30s, [&] {
      auto ready = (*session)->execute("return document.readyState === 'complete' && !!window.__QUON__;");
      return ready && *ready == true;
    });
    auto median = (*session)->execute_async(
        "const done = arguments[arguments.length - 1]; const n = arguments[0];"
        "(async () => { const t = []; for (let b = 0; b < 20; b++) { const s = performance.now();"
        " for (let i = 0; i < n / 20; i++) await window.__QUON__.invoke('load_config');"
        " t.push((performance.now() - s) / (n / 20)); }"
        " t.sort((a, b) => a - b); return t[t.length >> 1]; })().then(done, (e) => done(String(e)));",
        json::Json::array({calls}));
    if (!median || !median->is_number()) {
      std::cerr << "the page loop failed: " << (median ? json::dump_compact(*median) : median.error()) << "\n";
      return 1;
    }
    ours = median->get<double>();
  }
  std::filesystem::remove_all(home);

  home = testing::make_temp_dir("quon-bench-");
  auto log = home / "out.log";
  auto bare = testing::ChildProcess::spawn(
      {{QUON_BARE_BINARY, "--ipc", std::to_string(calls)}, bench::isolated_env(*display, home), log, log});
  if (!bare) return 1;
  auto reference = bench::wait_for_number(log, R"(ipc_median_ms=([0-9.]+))", 120s);
  bare->stop();
  std::filesystem::remove_all(home);
  if (!reference) {
    std::cerr << "the bare page loop failed\n";
    return 1;
  }
  bench::print_ratio("IPC round trip of load_config (median ms)", ours, *reference, "ms", 1.5);
  return 0;
}
