// Our reader against nlohmann::json::parse on the same bytes: serve.json and config.json read
// into their records, and a 1 MiB value read into a JSON value. Prints ours / reference per
// input (below 1.0: ours is faster).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "json/text_reader.hpp"
#include "records/quon_config.hpp"
#include "records/serve_state.hpp"

namespace {

// A raw string, so each doubled backslash reaches the parsers as a JSON escape and both have to
// unescape the Windows paths. The nested services object and its array add depth to an otherwise
// flat input.
const std::string kServeJson = R"json({
  "token": "b4f7d0c2a9e84c1f9a3e6d5b7c8a9f01e2d3c4b5a6978877665544332211aabb",
  "bind_host": "0.0.0.0",
  "korvel_port": 8642,
  "data_port": 9719,
  "quon_bin": "C:\\Users\\ann\\.quon\\bin\\quon.exe",
  "install_form": "release",
  "install_root": "C:\\Users\\ann\\.quon",
  "cli_version": "1.14.2",
  "min_client_version": "0.5.0",
  "started_at": "2024-05-01T08:00:00.000Z",
  "pid": 41872,
  "services": {"gateway": {"state": "running"}, "data": {"state": "running", "workers": [1, 2, 3, 4]}}
})json";

// Unlike the serve input it has no escapes: its strings are one long ASCII run and some multi-byte
// UTF-8, which a reader can copy through unchanged.
const std::string kConfigJson = R"json({
  "gatewayUrl": "http://192.168.1.20:8642",
  "deviceName": "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36 Edg/124.0",
  "displayName": "张三 (销售部)",
  "hasAuthToken": true,
  "lastConnectedAt": "2024-05-01T08:00:00.000Z",
  "theme": "dark",
  "dataServiceUrl": "http://192.168.1.20:9719",
  "profile": "overseas-sales"
})json";

// About 1 MiB of typical service data: objects, texts with escapes and Chinese, numbers, lists.
std::string large_value() {
  std::string out = "{\"type\":\"leads_list\",\"generated_at\":\"2024-05-01T08:00:00Z\",\"data\":{\"items\":[";
  // The size is tested before an item is added, so the last one may pass the bound. An item takes
  // about 300 bytes, less than the 400 held back, so the finished text stays just under 1 MiB.
  for (int i = 0; out.size() < (1u << 20) - 400; ++i) {
    if (i) out += ',';
    char item[512];
    // The item must fit in 512 bytes: snprintf would cut a longer one short and leave invalid
    // JSON. For i = 105 the score is 5.08 (105 % 100, then 105 % 97 in two digits), the tier A and
    // verified true.
    std::snprintf(
        item, sizeof item,
        "{\"company_id\":\"c-%06d\",\"name\":\"Example Trading Co. %d\",\"name_zh\":\"示例贸易有限公司%d\","
        "\"score\":%d.%02d,\"tier\":\"%c\",\"country\":\"DE\",\"contacts\":[{\"email\":\"buyer%d@example.com\","
        "\"verified\":%s}],\"tags\":[\"pumps\",\"valves\",\"oem\"],\"note\":\"line one\\nline \\\"two\\\"\","
        "\"revenue\":%d,\"stale\":null}",
        i, i, i, i % 100, i % 97, "ABC"[i % 3], i, i % 2 ? "true" : "false", i * 1013);
    out += item;
  }
  out += "],\"total\":1}}";
  return out;
}

// Built on the first call and kept, so later iterations pay for the parse alone and both readers
// get the same bytes.
const std::string& large() {
  static const std::string text = large_value();
  return text;
}

// Ours fills a typed record while the reference builds a generic value tree. DoNotOptimize keeps
// the compiler from dropping the unused result; the byte count only feeds the throughput column,
// not the ratio.
void ours_serve(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quon::json::parse_text<quon::records::ServeState>(kServeJson));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kServeJson.size()));
}
void reference_serve(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(kServeJson));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kServeJson.size()));
}
void ours_config(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quon::json::parse_text<quon::records::QuonConfig>(kConfigJson));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kConfigJson.size()));
}
void reference_config(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(kConfigJson));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kConfigJson.size()));
}
// Here both sides build a generic JSON value, with no record involved.
void ours_large(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quon::json::parse_json(large()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * large().size()));
}
void reference_large(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(large()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * large().size()));
}

// The function names become the benchmark names, and print_ratios looks them up as "ours_" or
// "reference_" plus the input. Arguments added here would extend the name and drop that input from
// the ratios.
BENCHMARK(ours_serve);
BENCHMARK(reference_serve);
BENCHMARK(ours_config);
BENCHMARK(reference_config);
BENCHMARK(ours_large)->Unit(benchmark::kMicrosecond);
BENCHMARK(reference_large)->Unit(benchmark::kMicrosecond);

// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour codes only when stdout is a terminal, so redirected output stays plain text.
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Leaves out aggregate rows such as means, and runs with no iterations, which would divide
      // by zero.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        // The accumulated time is in seconds whatever unit is displayed: 0.5 s over 1,000,000
        // iterations is stored as 5e-7 and printed as 500.0 ns. A repeat under the same name
        // replaces the earlier figure.
        seconds_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
    // The base class prints the usual table.
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios() const {
    std::printf("\nours / nlohmann::json::parse (target <= 1.0)\n");
    for (const char* input : {"serve", "config", "large"}) {
      auto ours = seconds_.find(std::string("ours_") + input);
      auto reference = seconds_.find(std::string("reference_") + input);
      // A command-line filter may have left out one side, and then there is no ratio to print.
      if (ours == seconds_.end() || reference == seconds_.end()) continue;
      std::printf("  %-7s %10.1f ns vs %10.1f ns  ratio %.2f\n", input, ours->second * 1e9, reference->second * 1e9,
                  ours->second / reference->second);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // Initialize takes the library's own flags out of argv, so whatever remains is unrecognized.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
