#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quon::cli_install {

// None for well-formed UTF-8; otherwise where decoding stopped, for example
// "invalid utf-8 sequence of 1 bytes from index 3" or "incomplete utf-8 byte sequence from index 7".
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace quon::cli_install
