#include "framework/runtime.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <latch>
#include <vector>

namespace quon::framework {
namespace {

std::ptrdiff_t thread_count() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
}

// A worker still ending after its runtime is gone would race the process's exit handlers over
// thread-local state; the end of a runtime therefore leaves no worker behind.
TEST(Runtime, ItsEndWaitsForEveryIdleWorkerToExit) {
  const auto before = thread_count();
  {
    Runtime runtime;
    // Jobs that wait for one another need a worker each.
    constexpr int kJobs = 8;
    std::latch all_running(kJobs);
    std::vector<JoinHandle<int>> jobs;
    for (int i = 0; i < kJobs; ++i) {
      jobs.push_back(runtime.spawn_blocking([&all_running, i] {
        all_running.arrive_and_wait();
        return i;
      }));
    }
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(jobs[i].join(), i);
    EXPECT_GE(thread_count(), before + kJobs);
  }
  EXPECT_EQ(thread_count(), before);
}

}  // namespace
}  // namespace quon::framework
