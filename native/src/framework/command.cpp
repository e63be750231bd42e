/*
 * Builds error texts for commands by concatenation; names and reasons go in unescaped, so the
 * results are plain text, not JSON.
 */
#include "framework/command.hpp"

namespace quon::framework {

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

}  // namespace quon::framework
