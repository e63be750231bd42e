#pragma once

// The argument lists the program takes: one row per subcommand (its leading words, its one value
// if it has one, its options and whether it prints JSON). A list outside the rows is refused the
// way the program refuses it: exit 2 and its error envelope on standard error.

#include <string>
#include <variant>
#include <vector>

namespace fake_cli {

// The list is one the program takes.
struct Taken {};
// The list names a subcommand of the program but breaks its row; `reason` says how.
struct Refused {
  std::string reason;
};
// The list does not begin with a command of the program (a test may script such runs).
struct NotACommand {};

using Verdict = std::variant<Taken, Refused, NotACommand>;

Verdict judge_arguments(const std::vector<std::string>& args);

// The refusal as a scenario rule: exit 2, the error envelope on standard error.
std::string refusal_envelope(const std::string& reason);

// The list as the log keeps it: the value after a secret option (`--key`) is never written.
std::vector<std::string> loggable_arguments(const std::vector<std::string>& args);

}  // namespace fake_cli
