#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/startup.hpp"

namespace quon::app {
namespace {

// In a child of its own: the test process stays dumpable for the sanitizers' leak check.
TEST(CoreDumps, TheProgramKeepsOutOfThem) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool dumpable_before = ::prctl(PR_GET_DUMPABLE) == 1;
    keep_out_of_core_dumps();
    ::_exit(dumpable_before && ::prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quon::app
