// Resident memory of the program and its web processes, idle with the page loaded, against the
// bare WebKitGTK window with the same page.

#include <thread>

#include "bench_support.hpp"

using namespace quon;
using namespace std::chrono_literals;

namespace {

std::optional<double> idle_rss_kib(const testing::XvfbDisplay& display, const char* binary, bool reference) {
  auto home = testing::make_temp_dir("quon-bench-");
  auto log = home / "out.log";
  auto child =
      testing::ChildProcess::spawn({{binary}, bench::isolated_env(display, home, /*program_engine=*/false), log, log});
  if (!child) return std::nullopt;
  // Loaded: the bare window reports it; the program's page has loaded once its fallback ran.
  auto seen = bench::wait_for_number(
      log, reference ? R"(\[BARE\] loaded_ms=([0-9.]+))" : R"(event=fallback_show.*span_ms=([0-9.]+))", 60s);
  std::optional<double> rss;
  if (seen) {
    std::this_thread::sleep_for(3s);  // settle
    rss = static_cast<double>(testing::tree_rss_kib(child->pid()));
  }
  child->stop();
  std::filesystem::remove_all(home);
  return rss;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::stoi(argv[1]) : 3;
  auto display = testing::XvfbDisplay::start();
  if (!display) return 1;
  std::vector<double> ours, bare;
  for (int i = 0; i < rounds; ++i) {
    auto a = idle_rss_kib(*display, QUON_DESKTOP_BINARY, false);
    auto b = idle_rss_kib(*display, QUON_BARE_BINARY, true);
    if (!a || !b) {
      std::cerr << "a program did not load its page\n";
      return 1;
    }
    ours.push_back(*a / 1024);
    bare.push_back(*b / 1024);
  }
  bench::print_ratio("idle resident memory (median MiB)", bench::median(ours), bench::median(bare), "MiB", 1.1);
  return 0;
}
