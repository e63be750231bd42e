#include "cli_spawn/cli_runner.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "fake_cli_home.hpp"
#include "json/string_text.hpp"
#include "testing/wait.hpp"

namespace quon::cli_spawn {
namespace {

using namespace std::chrono_literals;
using json::Json;
using records::CliRunOutcome;

// The outputs are collected once both pipes end; the drain limit only bounds a run whose pipes a
// grandchild keeps open, so it is generous here: a loaded machine may deliver late.
const RunnerTiming kTiming{10ms, 30s};

// A folder with the fake program and its scenario, for runs without a home.
class FakeProgram {
 public:
  explicit FakeProgram(const Json& scenario) {
    program_ = testing::install_fake_cli(dir_.path() / "quon.exe");
    write_scenario(scenario);
  }
  void write_scenario(const Json& scenario) const {
    std::ofstream(dir_.path() / "fake-cli-scenario.json") << scenario.dump();
  }
  const std::filesystem::path& program() const { return program_; }
  std::vector<Json> runs() const {
    std::vector<Json> runs;
    std::ifstream in(dir_.path() / "fake-cli-log.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto run = Json::parse(line, nullptr, false);
      if (!run.is_discarded()) runs.push_back(std::move(run));  // a line still being written
    }
    return runs;
  }

 private:
  testing::TempDir dir_;
  std::filesystem::path program_;
};

Json one_rule(Json rule) { return Json{{"rules", Json::array({std::move(rule)})}}; }

struct OutcomeCase {
  std::string name;
  Json rule;
  CliRunOutcome expected;
};

class RunnerOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(RunnerOutcomes, ReportsWhatTheChildDid) {
  const auto& c = GetParam();
  FakeProgram fake(one_rule(c.rule));
  auto outcome = run_cli(fake.program(), Argv{"x"}, 10s, nullptr, kTiming);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerOutcomes,
    ::testing::Values(OutcomeCase{"one_letter_and_code_3", {{"stdout", "a"}, {"exitCode", 3}}, {3, "a", "", false}},
                      OutcomeCase{"both_streams",
                                  {{"stdout", "out\n"}, {"stderr", "错误\n"}, {"exitCode", 1}},
                                  {1, "out\n", "错误\n", false}},
                      OutcomeCase{"silent_success", Json::object(), {0, "", "", false}},
                      OutcomeCase{"exit_255", {{"exitCode", 255}}, {255, "", "", false}},
                      // One U+FFFD per maximal ill-formed subsequence: 80 alone, then E2 82 cut short.
                      OutcomeCase{"invalid_utf8",
                                  {{"stdoutHex", "66 80 e2 82 67"}, {"stderrHex", "ff fe"}},
                                  {0, "f\xEF\xBF\xBD\xEF\xBF\xBDg", "\xEF\xBF\xBD\xEF\xBF\xBD", false}},
                      // A signal the runner did not send is not a kill of ours: 128 + the signal number.
                      OutcomeCase{"terminated_by_signal", {{"stdout", "bye"}, {"signal", 15}}, {143, "bye", "", false}},
                      OutcomeCase{"killed_by_sigkill", {{"signal", 9}}, {137, "", "", false}}),
    [](const auto& info) { return info.param.name; });

TEST(Runner, PassesEachArgumentVerbatimWithNullInput) {
  FakeProgram fake(Json::object());
  Argv args{"", " two words ", "\"quoted\" \\ back", "--leading-dash", "line\nbreak", "中文", "a\tb", "*", "$HOME"};
  auto outcome = run_cli(fake.program(), args, 10s, nullptr, kTiming);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["args"].get<Argv>(), args);
  EXPECT_EQ(runs[0]["stdin"], "/dev/null");
  EXPECT_EQ(runs[0]["fds"], Json::array({0, 1, 2}));
}

TEST(Runner, KillsAtTheTimeOutAndKeepsWhatWasWritten) {
  FakeProgram fake(one_rule({{"stdout", "partial"}, {"stderr", "e"}, {"delayMs", 10000}}));
  // The time-out's clock reads the start for the run's first look and until the child has
  // written its output; then it jumps past the time-out.
  const auto started = std::chrono::steady_clock::now();
  int looks = 0;
  RunnerTiming timing{10ms, 10s, [&] { return looks++ > 0 && !fake.runs().empty() ? started + 1h : started; }};
  auto outcome = run_cli(fake.program(), Argv{}, 300ms, nullptr, timing);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, (CliRunOutcome{std::nullopt, "partial", "e", true}));
}

TEST(Runner, CancelSetBeforeTheRunKillsInTheFirstPass) {
  // Even a child that ends at once is reported as cancelled: the flag is looked at first.
  FakeProgram fake(one_rule({{"exitCode", 4}}));
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto outcome = run_cli(fake.program(), Argv{}, 10s, flag, kTiming);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->exit_code, std::nullopt);
  EXPECT_FALSE(outcome->timed_out);
}

TEST(Runner, CancelDuringTheRunKillsTheChild) {
  FakeProgram fake(one_rule({{"stdout", "so far"}, {"delayMs", 10000}}));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> child_ran = false;
  std::jthread canceller([&](std::stop_token stop) {
    // Cancel once the child has written its output; a run that ends without it ends the wait.
    child_ran = testing::wait_until(30s, [&] { return stop.stop_requested() || !fake.runs().empty(); }) &&
                !stop.stop_requested();
    flag->store(true);
  });
  auto started = std::chrono::steady_clock::now();
  auto outcome = run_cli(fake.program(), Argv{}, 10s, flag, kTiming);
  canceller.request_stop();
  canceller.join();
  ASSERT_TRUE(child_ran) << "the child never logged its run";
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, (CliRunOutcome{std::nullopt, "so far", "", false}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(Runner, ProgramsThatCannotStart) {
  testing::TempDir dir;
  auto not_executable = dir.path() / "plain.txt";
  std::ofstream(not_executable) << "not a program";
  ::chmod(not_executable.c_str(), 0644);
  auto fake = testing::install_fake_cli(dir.path() / "quon.exe");

  struct Case {
    std::filesystem::path program;
    Argv args;
    std::string error;
  };
  const Case cases[] = {
      {dir.path() / "absent.exe", {}, "No such file or directory (os error 2)"},
      {not_executable, {}, "Permission denied (os error 13)"},
      {dir.path(), {}, "Permission denied (os error 13)"},
      {fake, {"a", std::string("nul\0inside", 10)}, "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    auto outcome = run_cli(c.program, c.args, 10s, nullptr, kTiming);
    ASSERT_FALSE(outcome.has_value()) << c.program;
    EXPECT_EQ(outcome.error(), "进程拉起失败（" + c.program.string() + "）: " + c.error);
  }
}

TEST(Runner, AGrandchildHoldingThePipesLeavesTheOutputsEmpty) {
  FakeProgram fake(one_rule({{"stdout", "lost"}, {"stderr", "lost too"}, {"grandchildMs", 5000}, {"exitCode", 2}}));
  auto started = std::chrono::steady_clock::now();
  auto outcome = run_cli(fake.program(), Argv{}, 10s, nullptr, RunnerTiming{10ms, 300ms});
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, (CliRunOutcome{2, "", "", false}));
  EXPECT_LT(elapsed, 4000ms);  // the drain, not the grandchild, ends the run
}

TEST(Runner, CollectsOneMebibyteOnBothStreams) {
  constexpr long kSize = 1024 * 1024;
  FakeProgram fake(one_rule({{"stdout", "o"}, {"stdoutRepeat", kSize}, {"stderr", "e"}, {"stderrRepeat", kSize}}));
  auto outcome = run_cli(fake.program(), Argv{}, 30s, nullptr, kTiming);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_EQ(outcome->stdout_text, std::string(kSize, 'o'));
  EXPECT_EQ(outcome->stderr_text, std::string(kSize, 'e'));
}

long peak_resident_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Whatever a program writes, what the page gets of a run (the outcome's text) stays within twice the
// cap, and the run holds a few copies of the cap at most, not everything the program could write: a
// program that writes past the cap on either stream is ended there, escapes count against the cap,
// and an output that is not text comes as a short head the page never shows.
TEST(Runner, WhatAnyProgramWritesStaysWithinTheCap) {
  constexpr long kMiB = 1024 * 1024;
  const std::string head_of_nul = std::string(kNonTextHead, '\0') + "\xEF\xBF\xBD";
  std::string head_of_bad_bytes;
  for (std::size_t i = 0; i <= kNonTextHead; ++i) head_of_bad_bytes += "\xEF\xBF\xBD";
  struct Case {
    std::string name;
    Json rule;  // for the fake program; none runs the shell script instead
    std::string script;
    bool cut;
    std::string stdout_start;
    std::optional<std::string> stdout_whole;
    std::optional<std::string> stderr_whole;
  };
  const Case cases[] = {
      {"endless text on standard output", nullptr, "exec yes", true, "y\ny\ny\n", std::nullopt, ""},
      {"endless text on standard error", nullptr, "exec yes >&2", true, "", "", std::nullopt},
      {"NUL on standard output, bytes that are not UTF-8 past the cap on standard error",
       {{"stdoutHex", "00"},
        {"stdoutRepeat", 15 * kMiB + 600 * 1024},
        {"stderrHex", "ff"},
        {"stderrRepeat", 16 * kMiB + 400 * 1024}},
       "",
       true,
       "",
       head_of_nul,
       head_of_bad_bytes},
      {"NUL within the cap",
       {{"stdoutHex", "00"}, {"stdoutRepeat", 16 * kMiB}, {"exitCode", 3}},
       "",
       false,
       "",
       head_of_nul,
       ""},
      {"control characters, six bytes each in the answer",
       {{"stdoutHex", "01"}, {"stdoutRepeat", 16 * kMiB}},
       "",
       true,
       "\x01\x01",
       std::nullopt,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FakeProgram> fake;
    if (!c.rule.is_null()) fake.emplace(one_rule(c.rule));
    const long before = peak_resident_kib();
    auto outcome = fake ? run_cli(fake->program(), Argv{}, 60s, nullptr, kTiming)
                        : run_cli("/bin/sh", Argv{"-c", c.script}, 60s, nullptr, kTiming);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->output_cut, c.cut ? std::optional<bool>(true) : std::nullopt);
    EXPECT_FALSE(outcome->timed_out);
    EXPECT_EQ(outcome->exit_code, c.cut ? std::nullopt : std::optional<std::int32_t>(3));
    EXPECT_TRUE(outcome->stdout_text.starts_with(c.stdout_start));
    EXPECT_TRUE(!c.stdout_whole || outcome->stdout_text == *c.stdout_whole) << outcome->stdout_text.size();
    EXPECT_TRUE(!c.stderr_whole || outcome->stderr_text == *c.stderr_whole) << outcome->stderr_text.size();
    for (const auto* output : {&outcome->stdout_text, &outcome->stderr_text}) {
      EXPECT_LE(json::string_text_size(*output), kOutputCap + 2);
    }
    EXPECT_LE(json::to_text(*outcome).size(), 2 * kOutputCap + 128);
    // The runner reaped it: this process has no child left.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_LT(peak_resident_kib() - before, static_cast<long>(8 * kOutputCap / 1024));
  }
}

TEST(Runner, OutputOfExactlyTheCapIsWhole) {
  FakeProgram fake(one_rule({{"stdout", "x"}, {"stdoutRepeat", static_cast<long>(kOutputCap)}, {"exitCode", 5}}));
  auto outcome = run_cli(fake.program(), Argv{}, 30s, nullptr, kTiming);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->exit_code, 5);
  EXPECT_EQ(outcome->output_cut, std::nullopt);
  EXPECT_EQ(outcome->stdout_text.size(), kOutputCap);
}

TEST(Runner, AProgramThatDeletesItselfStillReportsItsEnd) {
  FakeProgram fake(one_rule({{"deleteSelf", true}, {"stdout", "gone"}, {"exitCode", 6}}));
  auto outcome = run_cli(fake.program(), Argv{}, 10s, nullptr, kTiming);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, (CliRunOutcome{6, "gone", "", false}));
  EXPECT_FALSE(std::filesystem::exists(fake.program()));
}

std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(Runner, ManyRunsAtOnceLeakNoDescriptors) {
  FakeProgram fake(one_rule({{"stdout", "ok"}, {"delayMs", 50}}));
  const std::size_t before = open_descriptor_count();
  constexpr int kRuns = 32;
  std::vector<std::expected<CliRunOutcome, std::string>> outcomes(kRuns);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kRuns; ++i) {
      threads.emplace_back(
          [&, i] { outcomes[i] = run_cli(fake.program(), Argv{std::to_string(i)}, 20s, nullptr, kTiming); });
    }
  }
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, (CliRunOutcome{0, "ok", "", false}));
  }
  EXPECT_EQ(open_descriptor_count(), before);
  auto runs = fake.runs();
  ASSERT_EQ(runs.size(), static_cast<std::size_t>(kRuns));
  // Spawning from many threads at once hands no child another run's pipes.
  for (const auto& run : runs) EXPECT_EQ(run["fds"], Json::array({0, 1, 2})) << run.dump();
}

}  // namespace
}  // namespace quon::cli_spawn
