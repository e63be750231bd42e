// Cold start of the program against a bare WebKitGTK window serving the same page from the same
// asset table with the program's engine settings, alternating, in one run, with an empty home (a
// new machine). Two moments:
// - the page starting to load (the trace's t_webview);
// - the first screen with content, which the page itself reports on its console
//   ("[QUON_PERF] page first_content=SCREEN wall_ms=MS"): the first-run guide for the program, the
//   log-in page for the bare window, which has no bridge to the native side.

#include "bench_support.hpp"

using namespace quon;
using namespace std::chrono_literals;

namespace {

struct Start {
  double page_load_ms = 0;
  double first_content_ms = 0;
};

std::optional<Start> measure(const testing::XvfbDisplay& display, bool reference) {
  auto home = testing::make_temp_dir("quon-bench-");
  auto log = home / "out.log";
  auto child = testing::ChildProcess::spawn(
      {{reference ? std::string(QUON_BARE_BINARY) : bench::program_binary(QUON_DESKTOP_BINARY)},
       bench::isolated_env(display, home),
       log,
       log});
  if (!child) return std::nullopt;
  const std::string prefix = reference ? R"(\[BARE\] )" : R"(\[QUON_PERF\] )";
  auto page_load = bench::wait_for_number(log, prefix + R"(.*t_webview=([0-9.]+))", 60s);
  auto content_wall = bench::wait_for_number(log, R"(\[QUON_PERF\] page first_content=\S+ wall_ms=([0-9]+))", 60s);
  auto start_wall = bench::wait_for_number(log, prefix + R"(.*wall_start_ms=([0-9]+))", 1s);
  child->stop();
  if (!page_load || !content_wall || !start_wall) {
    std::cerr << testing::read_file_text(log);
    std::filesystem::remove_all(home);
    return std::nullopt;
  }
  std::filesystem::remove_all(home);
  return Start{*page_load, *content_wall - *start_wall};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::stoi(argv[1]) : 5;
  auto display = testing::XvfbDisplay::start();
  if (!display) {
    std::cerr << display.error() << "\n";
    return 1;
  }
  std::vector<double> ours_load, bare_load, ours_content, bare_content;
  for (int i = 0; i < rounds; ++i) {
    for (bool reference : {false, true}) {
      auto start = measure(*display, reference);
      if (!start) {
        std::cerr << (reference ? "bare window" : "program") << ": no page load or first screen seen\n";
        return 1;
      }
      (reference ? bare_load : ours_load).push_back(start->page_load_ms);
      (reference ? bare_content : ours_content).push_back(start->first_content_ms);
    }
  }
  bench::print_ratio("cold start to page load (median ms)", bench::median(ours_load), bench::median(bare_load), "ms",
                     1.15);
  bench::print_ratio("cold start to first screen with content (median ms)", bench::median(ours_content),
                     bench::median(bare_content), "ms", 1.15);
  return 0;
}
