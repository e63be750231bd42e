// quon-ipc COMMAND 'JSON-ARGS'
// Runs one invocation through the program's command router without a window and prints the
// answer as compact JSON: exit 0 for a success, 1 for an error value, 2 for a usage error.
// quon-ipc --commands prints the router's table instead: [{"name", "keys"}] in routing order, with
// the argument keys the page sends (the application handle is the framework's, not the page's).
// Events the command emits are printed to standard error as "event NAME PAYLOAD" lines.
// QUON_IPC_RELEASE_PUBLIC_KEY, when set, replaces the release signing key for this run, so
// tests can install from releases they signed themselves; the program itself has no such door.

#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "app/app_handle_factory.hpp"
#include "app/command_router.hpp"
#include "cli_install/release_settings.hpp"
#include "framework/invocation.hpp"
#include "json/json_value.hpp"
#include "json/text_reader.hpp"
#include "text/utf8.hpp"

namespace {

class StderrEvents : public quon::framework::EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    std::cerr << "event " << event << ' ' << payload_json << std::endl;
  }

 private:
  std::mutex mutex_;
};

std::string command_table_json() {
  quon::json::OrderedJson table = quon::json::OrderedJson::array();
  for (const auto& row : quon::app::command_rows()) {
    quon::json::OrderedJson keys = quon::json::OrderedJson::array();
    for (auto key : row.argument_keys()) {
      if (key != "app") keys.push_back(std::string(key));
    }
    table.push_back({{"name", std::string(row.name)}, {"keys", std::move(keys)}});
  }
  return quon::json::dump_compact(table);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: quon-ipc COMMAND ['JSON-ARGS'] | quon-ipc --commands\n";
    return 2;
  }
  if (std::string_view(argv[1]) == "--commands") {
    if (argc != 2) {
      std::cerr << "usage: quon-ipc --commands\n";
      return 2;
    }
    std::cout << command_table_json() << std::endl;
    return 0;
  }
  quon::json::Json args = quon::json::Json::object();
  if (argc == 3) {
    // The reader expects well-formed UTF-8, as the page's IPC bridge delivers it.
    if (!quon::text::is_valid_utf8(argv[2])) {
      std::cerr << "quon-ipc: arguments are not UTF-8\n";
      return 2;
    }
    auto parsed = quon::json::parse_json(argv[2]);
    if (!parsed) {
      std::cerr << "quon-ipc: arguments are not JSON: " << parsed.error().to_string() << "\n";
      return 2;
    }
    args = std::move(*parsed);
  }

  if (const char* key = std::getenv("QUON_IPC_RELEASE_PUBLIC_KEY")) {
    auto settings = quon::cli_install::release_settings();
    settings.public_key = key;
    quon::cli_install::use_release_settings(std::move(settings));
  }

  auto runtime = std::make_shared<quon::framework::Runtime>();
  auto app =
      quon::app::make_app_handle(quon::framework::Environment::process(), runtime, std::make_shared<StderrEvents>());

  std::promise<quon::framework::Answer> answered;
  auto answer = answered.get_future();
  quon::framework::Invocation invocation{
      argv[1], std::move(args), app, "main",
      quon::framework::Responder([&answered](quon::framework::Answer a) { answered.set_value(std::move(a)); })};

  if (!quon::app::command_router(invocation)) {
    invocation.responder.reject_text(quon::framework::command_not_found_text(argv[1]));
  }
  auto result = answer.get();
  std::cout << result.json << std::endl;
  std::cout.flush();
  std::cerr.flush();
  // Detached workers may still be winding down; leave without running destructors under them.
  std::_Exit(result.ok ? 0 : 1);
}
