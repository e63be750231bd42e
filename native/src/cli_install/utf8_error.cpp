/*
 * Puts the fault found by the framework into words: an incomplete sequence is given by its index
 * alone, an invalid one by its length too.
 */
#include "cli_install/utf8_error.hpp"

#include "framework/text.hpp"

namespace quon::cli_install {

std::optional<std::string> utf8_error(std::string_view bytes) {
  auto fault = framework::find_utf8_fault(bytes);
  if (!fault) return std::nullopt;
  if (fault->incomplete) return "incomplete utf-8 byte sequence from index " + std::to_string(fault->index);
  return "invalid utf-8 sequence of " + std::to_string(fault->length) + " bytes from index " +
         std::to_string(fault->index);
}

}  // namespace quon::cli_install
