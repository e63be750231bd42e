/*
 * Checks the restart command from two sides. One test runs the real quon-ipc program as a child
 * process against a data service that stays silent, and compares exit code and standard output for
 * several arguments. The other looks up the command's row in the router table and checks its
 * declared properties.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/command_router.hpp"
#include "loopback_sse_server.hpp"
#include "test_app.hpp"

extern char** environ;

namespace quon::revision_stream {
namespace {

using namespace std::chrono_literals;
using quon::testing::LoopbackSseServer;
using quon::testing::ServerConnection;
using quon::testing::TestApp;

// The exit code stays -1 when the program could not be started or was ended by a signal.
struct Run {
  int exit_code = -1;
  std::string out;
  bool timed_out = false;
};

// Runs quon-ipc with the test's home folders; kills it if it has not answered in time.
Run run_quon_ipc(const TestApp& t, const std::string& command, const std::string& args) {
  const auto out_path = t.root() / "stdout.txt";
  const auto root = t.root().string();
  // This is the child's whole environment; nothing is inherited from the test process. The folders
  // lie under the test's root, which keeps the user's own settings out of the run.
  std::vector<std::string> env_text = {"HOME=" + root + "/home",          "XDG_CONFIG_HOME=" + root + "/config",
                                       "XDG_DATA_HOME=" + root + "/data", "XDG_CACHE_HOME=" + root + "/cache",
                                       "QUON_HOME=" + root + "/quon",     "PATH=/usr/bin:/bin"};
  // Holds pointers into env_text, so those strings must stay unchanged until the spawn. The list
  // ends with a null pointer, as posix_spawn requires; argv below is built the same way.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = QUON_IPC_PATH;
  std::vector<std::string> argv_text = {program, command, args};
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes to a file, so the child cannot block on a full pipe while the loop below only
  // waits for its exit.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  Run run;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int status = 0;
  // WNOHANG returns 0 while the child still runs, which lets the loop check the deadline between
  // short sleeps.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      run.timed_out = true;
      kill(pid, SIGKILL);
      // Waits for the killed child so that it does not remain as a zombie. Its status is then a
      // signal, not an exit, and the exit code stays -1.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  std::ifstream in(out_path);
  std::stringstream text;
  text << in.rdbuf();
  run.out = text.str();
  return run;
}

struct RestartCase {
  std::string args;
  int exit_code;
  std::string out;
};

TEST(RevisionStreamRestart, AnswersAtOnceWithoutWaitingForTheStream) {
  // The data service accepts the connection and never answers: only a command that does not
  // wait for the stream can return.
  LoopbackSseServer server({[](ServerConnection& c) { c.hold(); }});
  // An empty, null or missing token is accepted like a real one. A token of the wrong type ends
  // with exit code 1 and the error as a JSON string on standard output.
  const std::vector<RestartCase> cases = {
      {R"({"token":"abc"})", 0, "null\n"},
      {R"({"token":""})", 0, "null\n"},
      {R"({"token":null})", 0, "null\n"},
      {R"({})", 0, "null\n"},
      {R"({"token":5})", 1,
       "\"invalid args `token` for command `revision_stream_restart`: invalid type: integer `5`, expected a "
       "string\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Each case gets a fresh app, while the server is shared: its single script serves every
    // connection, however many the cases open.
    TestApp t;
    t.set_data_service_url(server.base_url());
    auto run = run_quon_ipc(t, "revision_stream_restart", c.args);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, c.out);
  }
}

TEST(RevisionStreamRestart, IsAnsweredBeforeTheRouterReturns) {
  auto rows = app::command_rows();
  auto row = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.name == "revision_stream_restart"; });
  ASSERT_NE(row, rows.end());
  EXPECT_TRUE(row->synchronous);
  // Compares the order of the keys as well as their names.
  EXPECT_EQ(std::vector<std::string_view>(row->argument_keys().begin(), row->argument_keys().end()),
            (std::vector<std::string_view>{"app", "token"}));
}

}  // namespace
}  // namespace quon::revision_stream
