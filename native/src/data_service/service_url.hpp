#pragma once

#include <string>
#include <string_view>

namespace quon::data_service {

// The base with every trailing "/" removed, then the path unchanged; the HTTP client parses it.
std::string service_url(std::string_view base, std::string_view path);

// Every byte other than A-Z, a-z, 0-9 and "-._~" as "%" and two upper-case hex digits.
std::string percent_encode(std::string_view value);

}  // namespace quon::data_service
