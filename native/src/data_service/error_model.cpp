/*
 * Turns a refused answer of the data service into a DataServiceError. The HTTP status alone picks
 * the kind, while the body, if it is a JSON object, supplies the detail text and the optional
 * fields. Any other body is no failure of its own: the detail falls back to the status text and
 * the fields stay empty.
 */
#include "data_service/error_model.hpp"

#include <limits>

#include "http_client/status_text.hpp"
#include "json/text_reader.hpp"

namespace quon::data_service {

using records::DataServiceError;
using records::DataServiceErrorKind;

namespace {

// A member of another type, such as null or a number, counts as absent, so one malformed field is
// dropped and the rest of the error survives.
std::optional<std::string> string_member(const json::Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only an integer written without fraction or exponent, 0 to 2^32-1.
std::optional<std::uint32_t> step_member(const json::Json& object) {
  auto it = object.find("step");
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  auto value = it->get<std::uint64_t>();
  // Checked before the cast, which would wrap: 4294967296 would come out as step 0.
  if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

DataServiceErrorKind kind_for_status(int status) {
  switch (status) {
    case 401:
    case 403:
      return DataServiceErrorKind::unauthorized;
    case 404:
      return DataServiceErrorKind::not_found;
    case 503:
      return DataServiceErrorKind::upstream;
    default:
      return DataServiceErrorKind::http_error;
  }
}

std::string extract_error_detail(int status, std::string_view body) {
  auto fallback = [status] { return "HTTP " + http_client::status_text(status); };
  auto parsed = json::parse_json(body);
  if (!parsed || !parsed->is_object()) return fallback();
  auto detail = parsed->find("detail");
  if (detail == parsed->end()) return fallback();
  if (detail->is_string()) return detail->get<std::string>();
  if (detail->is_object()) {
    if (auto message = string_member(*detail, "message")) return *message;
  }
  // Reached also when detail is a list, or an object without a text message.
  return fallback();
}

DataServiceError error_from_response(int status, std::string_view body) {
  DataServiceError error = own_error(kind_for_status(status), extract_error_detail(status, body));
  // extract_error_detail hands back only the text, so the body is parsed again for the fields.
  auto parsed = json::parse_json(body);
  if (!parsed || !parsed->is_object()) return error;
  error.error_code = string_member(*parsed, "error_code");
  error.error_source = string_member(*parsed, "error_source");
  error.field_key = string_member(*parsed, "field_key");
  error.lead_id = string_member(*parsed, "lead_id");
  error.step = step_member(*parsed);
  return error;
}

DataServiceError own_error(DataServiceErrorKind kind, std::string detail) {
  DataServiceError error;
  error.kind = kind;
  error.detail = std::move(detail);
  return error;
}

}  // namespace quon::data_service
