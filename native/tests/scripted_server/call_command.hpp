#pragma once

// Runs one command through the program's real router, as the page would, and waits for its answer.

#include <chrono>
#include <map>
#include <string>

#include "json/json_value.hpp"

namespace quon::testing {

struct CommandAnswer {
  bool ok = false;
  std::string text;  // the answer's JSON text
  json::Json value;  // the same, parsed
};

CommandAnswer call_command(const std::string& name, json::Json args,
                           std::map<std::string, std::string, std::less<>> env = {});

// Waits until every task the commands started (and the tasks those started) has ended; false when
// the limit passes first.
bool settle_commands(std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace quon::testing
