#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quon::http_client {

// The charset parameter of a Content-Type value (unquoted, as written), or nullopt.
std::optional<std::string> charset_of(std::string_view content_type);

// A body as UTF-8 text: a byte-order mark decides first, then the charset of the content
// type; UTF-8 when it names none or one this system cannot decode. Ill-formed input becomes
// U+FFFD, never an error: the text is always well-formed UTF-8.
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace quon::http_client
