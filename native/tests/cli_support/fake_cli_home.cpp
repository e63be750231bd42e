/*
 * Builds a throwaway home with a fake command line program in it, and sends commands through the
 * real router against it. A test writes a scenario beside the program, invokes a command, then
 * reads the program's log to see which runs took place. The serve state in serve.json is what
 * points to the program, so tests spoil that file to provoke pointer errors.
 */
#include "fake_cli_home.hpp"

#include <stdlib.h>

#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "lib/app_identity.hpp"
#include "lib/command_router.hpp"
#include "testing/wait.hpp"

namespace quon::testing {

namespace fs = std::filesystem;

fs::path fake_cli_build_path() { return QUON_FAKE_CLI_PATH; }

// Overwrites an earlier copy and then replaces its permissions: all for the owner, read and
// execute for the group, none for others.
fs::path install_fake_cli(const fs::path& destination) {
  fs::create_directories(destination.parent_path());
  fs::copy_file(fake_cli_build_path(), destination, fs::copy_options::overwrite_existing);
  fs::permissions(destination, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return destination;
}

namespace {

// The fixed environment puts HOME and QUON_HOME inside the temporary folder. The paths are
// resolved before env is moved into the parts.
framework::AppHandle make_app(const fs::path& user_home, const fs::path& quon_home, const std::string& version) {
  auto env = framework::Environment::fixed({{"HOME", user_home.string()}, {"QUON_HOME", quon_home.string()}});
  auto paths = framework::PathResolver::from_environment(std::string(lib::kAppIdentifier), env);
  auto parts = std::make_shared<framework::AppHandle::Parts>(framework::AppHandle::Parts{
      framework::AppInfo{std::string(lib::kProductName), version, std::string(lib::kAppIdentifier)}, std::move(env),
      std::move(paths), std::make_shared<framework::Runtime>(), nullptr});
  return framework::AppHandle(std::move(parts));
}

}  // namespace

FakeCliHome::FakeCliHome() : FakeCliHome(Options{}) {}

// The app is given home_, so that member has to be initialized first. Without install the home
// folder exists but holds neither program nor serve state.
FakeCliHome::FakeCliHome(Options options)
    : home_(root_.path() / "quon-home"), app_(make_app(root_.path(), home_, options.app_version)) {
  fs::create_directories(home_);
  if (options.install) {
    install_fake_cli(program());
    write_serve_state(release_serve_state());
  }
}

// A complete valid state, returned by value so that a test can alter its copy and write it back.
json::Json FakeCliHome::release_serve_state() const {
  return json::Json{{"token", "t"},
                    {"bindHost", "127.0.0.1"},
                    {"korvelPort", 9720},
                    {"dataPort", 9719},
                    {"quonBin", program().string()},
                    {"installForm", "release"},
                    {"installRoot", (home_ / "bin").string()},
                    {"cliVersion", "1.0.0"}};
}

void FakeCliHome::write_serve_state(const json::Json& state) const { write_file("serve.json", state.dump()); }

void FakeCliHome::write_scenario(const json::Json& scenario) const {
  write_file(fs::path("bin") / "fake-cli-scenario.json", scenario.dump());
}

// Replaces the whole file and creates missing folders. The path must be relative: joining an
// absolute one would discard home_.
void FakeCliHome::write_file(const fs::path& relative, std::string_view text) const {
  fs::create_directories((home_ / relative).parent_path());
  std::ofstream out(home_ / relative, std::ios::binary | std::ios::trunc);
  out << text;
}

// Before the first run there is no log; the stream then fails to open and the list is empty.
std::vector<json::Json> FakeCliHome::runs() const {
  std::vector<json::Json> runs;
  std::ifstream in(home_ / "bin" / "fake-cli-log.jsonl");
  for (std::string line; std::getline(in, line);) {
    auto run = json::Json::parse(line, nullptr, false);
    if (!run.is_discarded()) runs.push_back(std::move(run));  // a line still being written
  }
  return runs;
}

framework::Answer invoke(const framework::AppHandle& app, std::string_view command, json::Json args,
                         std::chrono::seconds limit) {
  // Shared with the responder, so an answer arriving after the wait was given up still finds a
  // live promise.
  auto answered = std::make_shared<std::promise<framework::Answer>>();
  auto answer = answered->get_future();
  framework::Invocation invocation{
      std::string(command), std::move(args), app, "main",
      framework::Responder([answered](framework::Answer a) { answered->set_value(std::move(a)); })};
  // A command the router does not take is rejected here, otherwise the wait below would run to its
  // limit.
  if (!lib::command_router(invocation)) invocation.responder.reject_text(lib::command_not_found(command));
  if (answer.wait_for(limit) != std::future_status::ready) throw std::runtime_error("no answer in time");
  return answer.get();
}

// Reads successes and errors alike; throws if the text is not JSON.
json::Json answer_value(const framework::Answer& answer) { return json::Json::parse(answer.json); }

// Rereads the log every 5 ms and is content with more runs than asked for.
bool wait_for_runs(const FakeCliHome& home, std::size_t count, std::chrono::milliseconds limit) {
  return wait_until(
      limit, [&] { return home.runs().size() >= count; }, std::chrono::milliseconds(5));
}

}  // namespace quon::testing
