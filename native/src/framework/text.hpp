#pragma once

#include <string>
#include <string_view>

namespace quon::framework {

// Decodes bytes as UTF-8, replacing each maximal ill-formed subsequence with one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quon::framework
