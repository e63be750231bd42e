// A new machine's first run through the real test door: install quon.exe from a release
// signed by the minisign tool, make the machine a controller, record the role, then run a
// command-line command through the installed program.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "cli_install/install_cli.hpp"
#include "fake_cli_home.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using quon::json::Json;

// Reads the bytes unchanged, as hashes and signatures depend on them. A file that cannot be opened
// gives an empty string, not an error, so the caller has to check where that matters.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// exit_code stays -1 when the process could not be started or did not exit normally. out is its
// standard output without the trailing line breaks.
struct IpcAnswer {
  int exit_code = -1;
  std::string out;
};

// quon-ipc in a child process with an environment of its own.
IpcAnswer quon_ipc(const std::map<std::string, std::string>& env, const std::string& command,
                   const std::string& args = "") {
  // env -i starts from an empty environment, so settings of the machine running the test cannot
  // leak in. The line goes through a shell, and the single quotes keep spaces and the double
  // quotes of JSON intact; the names, values and arguments must therefore hold no single quote.
  std::string line = "env -i";
  for (const auto& [name, value] : env) line += " '" + name + "=" + value + "'";
  line += " '" + std::string(QUON_IPC_PATH) + "' " + command;
  if (!args.empty()) line += " '" + args + "'";
  // Standard error is dropped so that out holds only the answer, which the tests parse or compare
  // as a whole.
  line += " 2>/dev/null";
  IpcAnswer answer;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return answer;
  char buffer[4096];
  // Appends by length and stops when fread returns 0, so the answer may be longer than the buffer.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) answer.out.append(buffer, n);
  int status = ::pclose(pipe);
  // pclose returns a wait status, not the exit code, and it has to be unpacked: an exit with 1 is
  // stored as 256 on Linux.
  answer.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  while (!answer.out.empty() && answer.out.back() == '\n') answer.out.pop_back();
  return answer;
}

// Returns the raw status of std::system, which the callers only compare with 0.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The steps build on each other through the files under home: the install creates bin, the
// scenario and serve.json are then written beside the result, and the last command finds the
// program through them. They cannot be reordered.
TEST(FirstRun, InstallsAppliesTheRoleRecordsItAndRunsTheInstalledProgram) {
  quon::testing::TempDir dir;
  // Only named here and not created, so the install has to make the directory itself, as on a new
  // machine.
  fs::path home = dir.path() / "quon-home";
  fs::path release = dir.path() / "release";
  fs::create_directories(release);

  // The release: the fake program, its manifest, and a signature made by the minisign tool.
  std::string program = read_file(quon::testing::fake_cli_build_path());
  // An unreadable program would give an empty string, and the later comparison of the installed
  // file could then pass on nothing.
  ASSERT_FALSE(program.empty());
  quon::testing::ReleaseServer server;
  server.serve("/download/quon.exe", program);
  // The hash is taken from the same bytes the server hands out. The linux entry has a hash that
  // cannot match and a URL that is not served, so choosing the wrong platform would fail the
  // install.
  Json manifest = {{"version", "3.1.0"},
                   {"notes", "first release"},
                   {"platforms",
                    {{"windows-amd64",
                      {{"url", server.url("/download/quon.exe")}, {"sha256", quon::cli_install::sha256_hex(program)}}},
                     {"linux-amd64", {{"url", server.url("/download/quon")}, {"sha256", "00"}}}}}};
  // The signature covers these exact bytes, so the file is written once and later served by
  // reading it back. The temporary stream closes at the end of the statement, before minisign
  // reads the file.
  std::ofstream(release / "latest.json", std::ios::binary) << manifest.dump(2);
  // -G makes a key pair and -W leaves the secret key without a password, so the tool does not stop
  // to ask for one.
  ASSERT_EQ(run(std::string(MINISIGN_PROGRAM) + " -G -W -p " + (release / "k.pub").string() + " -s " +
                (release / "k.key").string()),
            0);
  // Signs the manifest and writes latest.json.minisig next to it. The server offers that file
  // under the .sig name.
  ASSERT_EQ(run(std::string(MINISIGN_PROGRAM) + " -S -s " + (release / "k.key").string() + " -m " +
                (release / "latest.json").string()),
            0);
  server.serve("/quon-cli-latest/latest.json", read_file(release / "latest.json"));
  server.serve("/quon-cli-latest/latest.json.sig", read_file(release / "latest.json.minisig"));
  std::string public_key;
  {
    std::ifstream in(release / "k.pub");
    // The first line of a minisign public key file is a comment. The second getline overwrites it,
    // which leaves only the key.
    std::getline(in, public_key);
    std::getline(in, public_key);
  }

  std::map<std::string, std::string> env = {{"HOME", dir.path().string()},
                                            {"QUON_HOME", home.string()},
                                            {"QUON_INSTALL_BASE_URL", server.url("/quon-cli-latest/")},
                                            {"QUON_IPC_RELEASE_PUBLIC_KEY", public_key},
                                            {"PATH", "/usr/bin:/bin"}};

  auto installed = quon_ipc(env, "spawn_quon_install_cli");
  ASSERT_EQ(installed.exit_code, 0) << installed.out;
  fs::path exe = home / "bin" / "quon.exe";
  // Compares the text and so the member order too. cleanedPartials is 0 because a new home has no
  // unfinished download to remove.
  EXPECT_EQ(installed.out, R"({"path":")" + exe.string() + R"(","version":"3.1.0","cleanedPartials":0})");
  EXPECT_EQ(read_file(exe), program);

  // Without the test key the same release is refused: the shipped key did not sign it.
  auto env_shipped_key = env;
  env_shipped_key.erase("QUON_IPC_RELEASE_PUBLIC_KEY");
  auto refused = quon_ipc(env_shipped_key, "spawn_quon_install_cli");
  EXPECT_EQ(refused.exit_code, 1);
  // A refusal exits with 1 but still writes a JSON error to standard output, so its code can be
  // read from the same place as an answer.
  EXPECT_EQ(Json::parse(refused.out)["code"], "signature-failed");

  // Written after the install because bin does not exist before it. The rule matches the skills
  // command alone; the two role steps match no rule and get exit code 0 with empty output, as the
  // next check expects.
  std::ofstream(home / "bin" / "fake-cli-scenario.json")
      << Json({{"rules", Json::array({{{"args", {"skills", "list", "--json"}}, {"stdout", "{\"skills\":[]}"}}})}})
             .dump();

  auto applied = quon_ipc(env, "spawn_quon_apply_role", R"({"role":"controller","mode":"ensure"})");
  ASSERT_EQ(applied.exit_code, 0) << applied.out;
  Json outcome = {{"exitCode", 0}, {"stdout", ""}, {"stderr", ""}, {"timedOut", false}};
  // The steps are an array, so the order is part of the check: the profile is chosen before the
  // services start.
  EXPECT_EQ(Json::parse(applied.out),
            Json({{"role", "controller"},
                  {"mode", "ensure"},
                  {"steps", Json::array({{{"argv", {"profile", "use", "quon-agent"}}, {"outcome", outcome}},
                                         {{"argv", {"serve", "start"}}, {"outcome", outcome}}})}}));

  auto saved =
      quon_ipc(env, "save_install_role", R"({"record":{"role":"controller","chosenAt":"2026-12-16T08:00:00.000Z"}})");
  ASSERT_EQ(saved.exit_code, 0) << saved.out;
  EXPECT_EQ(saved.out, "null");
  auto loaded = quon_ipc(env, "load_install_role");
  ASSERT_EQ(loaded.exit_code, 0) << loaded.out;
  // Each call is its own process, so the record must have gone through the disk. The time comes
  // back as the same text, milliseconds included.
  EXPECT_EQ(loaded.out, R"({"role":"controller","chosenAt":"2026-12-16T08:00:00.000Z"})");

  // What `serve start` publishes once the services run: the pointer at the installed program.
  std::ofstream(home / "serve.json") << Json({{"token", "t"},
                                              {"bindHost", "127.0.0.1"},
                                              {"korvelPort", 9720},
                                              {"dataPort", 9719},
                                              {"quonBin", exe.string()},
                                              {"installForm", "release"},
                                              {"installRoot", (home / "bin").string()},
                                              {"cliVersion", "3.1.0"}})
                                            .dump();
  auto listed = quon_ipc(env, "spawn_quon_skills_list");
  ASSERT_EQ(listed.exit_code, 0) << listed.out;
  // The program's JSON stays a string inside the answer, which is why its quotes are escaped here.
  EXPECT_EQ(listed.out, R"({"exitCode":0,"stdout":"{\"skills\":[]}","stderr":"","timedOut":false})");

  std::vector<Json> args;
  std::ifstream log(home / "bin" / "fake-cli-log.jsonl");
  for (std::string line; std::getline(log, line);) args.push_back(Json::parse(line)["args"]);
  // The log holds one JSON object per line in the order of the runs. These three are the only
  // ones: neither the install, the refused install nor saving and loading the role starts the
  // program.
  EXPECT_EQ(args,
            (std::vector<Json>{{"profile", "use", "quon-agent"}, {"serve", "start"}, {"skills", "list", "--json"}}));
}

}  // namespace
