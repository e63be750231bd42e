#pragma once

// Runs one command through the program's real router, as the page would, and waits for its answer.

#include <glib.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "json/json_value.hpp"

namespace quon::testing {

struct CommandAnswer {
  bool ok = false;
  std::string text;  // the answer's JSON text
  json::Json value;  // the same, parsed
  std::thread::id answered_on;
};

CommandAnswer call_command(const std::string& name, json::Json args,
                           std::map<std::string, std::string, std::less<>> env = {});

// The same, started the way the window starts commands: on a thread that runs its main loop,
// which it runs until the answer is in.
CommandAnswer call_command_on_loop(const std::string& name, json::Json args,
                                   std::map<std::string, std::string, std::less<>> env = {});

// The calling thread runs its main loop while this lives: one context per thread, the same for
// every scope, so a loop client and its connections carry over from one scope to the next.
class LoopScope {
 public:
  LoopScope();
  ~LoopScope();
  LoopScope(const LoopScope&) = delete;
  LoopScope& operator=(const LoopScope&) = delete;
  // Runs the loop until `done` holds or the limit passes; false on the limit. Whoever makes
  // `done` hold from another thread calls a waker, which may outlive the scope.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));
  std::function<void()> waker() const;

 private:
  GMainContext* context_;
};

// Waits until every task the commands started (and the tasks those started) has ended; false when
// the limit passes first.
bool settle_commands(std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace quon::testing
