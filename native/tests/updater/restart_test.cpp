// A program that updates itself: after the install the relaunch starts the new program file.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixtures.hpp"

namespace fs = std::filesystem;
using namespace quon::updater::testing;

namespace {

// Drives the whole update through a real child process: the old probe finds 0.6.0 in the manifest,
// installs it over its own file and starts that file again.
TEST(UpdaterRestartTest, TheInstalledReleaseIsWhatTheRelaunchRuns) {
  TempDir dir("updater-restart-");
  MinisignKeys keys(dir.path() / "keys");
  ReleaseServer server;
  const auto new_program = read_file(UPDATE_PROBE_NEW);
  server.serve("/quon-desktop-0.6.0", new_program);
  server.serve_text("/latest.json", quon::json::Json{{"version", "0.6.0"},
                                                     {"platforms",
                                                      {{"linux-amd64",
                                                        {{"url", server.url("/quon-desktop-0.6.0")},
                                                         {"signature", keys.sign_release(new_program, "0.6.0")}}}}}}
                                        .dump());

  const auto program = dir.path() / "bin" / "quon-desktop";
  fs::create_directories(program.parent_path());
  // The old probe runs from a copy, because the install replaces the file it was started from.
  fs::copy_file(UPDATE_PROBE_OLD, program);
  const auto log = dir.path() / "probe.log";

  const std::string command = "QUON_UPDATER_ENDPOINTS='" + server.url("/latest.json") + "' '" + program.string() +
                              "' '" + log.string() + "' '" + keys.pubkey_setting() + "'";
  // Returns once the old program has ended; the log is shown on failure because the probe writes
  // its errors there.
  ASSERT_EQ(std::system(command.c_str()), 0) << read_text(log);

  // The relaunched program runs on its own; wait for it to report.
  const std::string expected = "started 0.5.2\nrelaunched\nstarted 0.6.0\nup to date\n";
  // Polls for at most 500 times 20 ms, about ten seconds. The server has to stay up meanwhile: the
  // new program checks the same manifest, and logs "up to date" because 0.6.0 is its own version.
  for (int i = 0; i < 500 && read_text(log) != expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_text(log), expected);
  EXPECT_EQ(read_file(program), new_program);
}

}  // namespace
