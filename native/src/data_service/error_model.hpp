#pragma once

#include <string>
#include <string_view>

#include "records/enums.hpp"
#include "records/service_records.hpp"

namespace quon::data_service {

// 401 and 403 unauthorized, 404 not_found, 503 upstream, anything else http_error.
records::DataServiceErrorKind kind_for_status(int status);

// The service's `detail` text, or its `detail`.`message` text, else "HTTP {status text}".
std::string extract_error_detail(int status, std::string_view body);

// A refused answer as the page sees it: kind by status, detail and the service's own fields.
records::DataServiceError error_from_response(int status, std::string_view body);

// An error this module makes itself: the service's fields stay absent.
records::DataServiceError own_error(records::DataServiceErrorKind kind, std::string detail);

}  // namespace quon::data_service
