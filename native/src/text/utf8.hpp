#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quon::framework {

// The first ill-formed place in UTF-8 bytes: where it starts, how many bytes form its maximal
// ill-formed subsequence, and whether it is only cut short by the end of the input.
struct Utf8Fault {
  std::size_t index = 0;
  std::size_t length = 0;
  bool incomplete = false;
};

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes, std::size_t from = 0);

// Decodes bytes as UTF-8, replacing each maximal ill-formed subsequence with one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quon::framework
