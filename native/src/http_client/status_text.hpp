#pragma once

#include <string>

namespace quon::http_client {

// "404 Not Found": the number and its registered reason phrase, or
// "NNN <unknown status code>" for a number without one.
std::string status_text(int status);

}  // namespace quon::http_client
