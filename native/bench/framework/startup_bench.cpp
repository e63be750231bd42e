// Cold start to the page starting to load (the trace's t_webview) of the program against a bare
// WebKitGTK window serving the same page from the same asset table, alternating, in one run.

#include "bench_support.hpp"

using namespace quon;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::stoi(argv[1]) : 5;
  auto display = testing::XvfbDisplay::start();
  if (!display) {
    std::cerr << display.error() << "\n";
    return 1;
  }
  std::vector<double> ours, bare;
  for (int i = 0; i < rounds; ++i) {
    for (bool reference : {false, true}) {
      auto home = testing::make_temp_dir("quon-bench-");
      auto log = home / "out.log";
      auto child = testing::ChildProcess::spawn(
          {{reference ? QUON_BARE_BINARY : QUON_DESKTOP_BINARY}, bench::isolated_env(*display, home), log, log});
      if (!child) return 1;
      auto ms =
          bench::wait_for_number(log, reference ? R"(\[BARE\] t_webview=([0-9.]+))" : R"(t_webview=([0-9.]+))", 60s);
      child->stop();
      std::filesystem::remove_all(home);
      if (!ms) {
        std::cerr << "no page load seen\n";
        return 1;
      }
      (reference ? bare : ours).push_back(*ms);
    }
  }
  bench::print_ratio("cold start to page load (median ms)", bench::median(ours), bench::median(bare), "ms", 1.15);
  return 0;
}
