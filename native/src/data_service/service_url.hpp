#pragma once

#include <string>
#include <string_view>

namespace quon::data_service {

// The base with every trailing "/" removed, then the path unchanged; the HTTP client parses it.
std::string service_url(std::string_view base, std::string_view path);

// "." and "..": left as they are by percent_encode, and then resolved away by the URL parser
// (".." as a task id would take the request up to the leads list), so no id may be one.
bool is_dot_id(std::string_view id);

// Every byte other than A-Z, a-z, 0-9 and "-._~" as "%" and two upper-case hex digits.
std::string percent_encode(std::string_view value);

}  // namespace quon::data_service
