/*
 * Checks paths chosen by the page and builds the path of the cron executions query. A path must
 * pass three tests, prefix, characters and dot segments, and a failure of any of them comes back
 * as an invalid_input error.
 */
#include "data_service/raw_requests.hpp"

#include <algorithm>
#include <cctype>

#include "data_service/error_model.hpp"
#include "data_service/service_url.hpp"

namespace quon::data_service {

namespace {

using records::DataServiceErrorKind;

// The closing slash matters: without it "/api/v10/x" would pass as well.
constexpr std::string_view kPrefix = "/api/v1/";
constexpr std::string_view kSafeSet = "path contains characters outside the safe set [A-Za-z0-9/=?&%._~-]";

bool is_path_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("%&-./=?_~").find(static_cast<char>(c)) != std::string_view::npos;
}

// "." and ".." segments, also written as %2E / %2e, which a server would resolve.
bool is_dot_segment(std::string_view segment) {
  std::string decoded;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() && segment[i + 1] == '2' &&
        (segment[i + 2] == 'E' || segment[i + 2] == 'e')) {
      decoded.push_back('.');
      // With the loop's own step this skips the three characters of the escape, so ".%2e" decodes
      // to "..".
      i += 2;
    } else {
      decoded.push_back(segment[i]);
    }
  }
  return decoded == "." || decoded == "..";
}

bool has_dot_segment(std::string_view path) {
  // Only the part before "?" is split, so dots in the query are allowed. In "/api/v1/a/%2E./b" the
  // fifth segment decodes to ".." and the path is refused.
  std::string_view rest = path.substr(0, path.find('?'));
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    if (is_dot_segment(rest.substr(0, slash))) return true;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return false;
}

}  // namespace

std::expected<void, records::DataServiceError> validate_data_service_path(std::string_view path) {
  if (path.size() < kPrefix.size() || !path.starts_with(kPrefix)) {
    return std::unexpected(
        own_error(DataServiceErrorKind::invalid_input, "data service path must start with /api/v1/"));
  }
  if (!std::all_of(path.begin(), path.end(), [](char c) { return is_path_char(static_cast<unsigned char>(c)); }) ||
      has_dot_segment(path)) {
    return std::unexpected(own_error(DataServiceErrorKind::invalid_input, std::string(kSafeSet)));
  }
  return {};
}

std::expected<std::string, records::DataServiceError> cron_executions_path(std::string_view job_id, std::uint32_t limit,
                                                                           std::uint32_t offset) {
  if (job_id.empty()) {
    return std::unexpected(
        own_error(DataServiceErrorKind::invalid_input, "cron_executions requires a non-empty job_id"));
  }
  // Job "a b" with limit 20 and offset 0 gives "job_id=a%20b&limit=20&offset=0". The path lies
  // outside /api/v1/, so validate_data_service_path would refuse it.
  return "/api/data/cron_executions?job_id=" + percent_encode(job_id) + "&limit=" + std::to_string(limit) +
         "&offset=" + std::to_string(offset);
}

}  // namespace quon::data_service
