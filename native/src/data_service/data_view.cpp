#include "data_service/data_view.hpp"

#include <algorithm>
#include <cstdio>

#include "data_service/error_model.hpp"
#include "data_service/service_url.hpp"
#include "data_service/transport.hpp"
#include "framework/runtime.hpp"
#include "json/text_reader.hpp"

namespace quon::data_service {

namespace {

using records::DataServiceErrorKind;
using records::DataViewType;

bool is_query_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("%&-.=_~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<std::string> string_member(const json::Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string one_decimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

double millis(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

std::expected<std::string, records::DataServiceError> data_view_path(DataViewType view,
                                                                     const std::optional<std::string>& id) {
  bool has_id = id && !id->empty();
  switch (view) {
    case DataViewType::task_board:
      return "/api/v1/workspace/task-board";
    case DataViewType::task_leads:
      if (!has_id) {
        return std::unexpected(
            own_error(DataServiceErrorKind::invalid_input, "task_leads requires a non-empty task_id"));
      }
      if (is_dot_id(*id)) {
        return std::unexpected(
            own_error(DataServiceErrorKind::invalid_input, "task_leads task_id must not be \".\" or \"..\""));
      }
      return "/api/v1/workspace/tasks/" + percent_encode(*id) + "/leads";
    case DataViewType::leads_list:
      return "/api/v1/workspace/leads";
    case DataViewType::lead_detail:
      if (!has_id) {
        return std::unexpected(
            own_error(DataServiceErrorKind::invalid_input, "lead_detail requires a non-empty company_id"));
      }
      if (is_dot_id(*id)) {
        return std::unexpected(
            own_error(DataServiceErrorKind::invalid_input, "lead_detail company_id must not be \".\" or \"..\""));
      }
      return "/api/v1/workspace/leads/" + percent_encode(*id);
    case DataViewType::mail_status:
      return "/api/v1/mail/status";
    case DataViewType::mail_domain_health:
      return "/api/v1/mail/domain-health";
    case DataViewType::mail_weekly:
      return "/api/v1/mail/dashboard";
  }
  return std::unexpected(own_error(DataServiceErrorKind::invalid_input, "unknown view"));
}

std::expected<void, records::DataServiceError> validate_view_query(std::string_view query) {
  if (!std::all_of(query.begin(), query.end(), [](char c) { return is_query_char(static_cast<unsigned char>(c)); })) {
    return std::unexpected(own_error(DataServiceErrorKind::invalid_input,
                                     "query contains characters outside the safe set [A-Za-z0-9=&._~-]"));
  }
  return {};
}

std::expected<records::DataViewEnvelope, records::DataServiceError> parse_view_envelope(json::Json value) {
  auto type = value.is_object() ? string_member(value, "type") : std::nullopt;
  if (!type || type->empty()) {
    return std::unexpected(
        own_error(DataServiceErrorKind::http_error, "malformed EmbedPayload envelope: missing/empty type"));
  }
  records::DataViewEnvelope envelope;
  envelope.type = std::move(*type);
  envelope.generated_at = string_member(value, "generated_at");
  auto data = value.find("data");
  envelope.data = data == value.end() ? json::Json(nullptr) : std::move(*data);
  auto stale = value.find("stale");
  envelope.stale = stale != value.end() && stale->is_boolean() && stale->get<bool>();
  envelope.stale_since = string_member(value, "stale_since");
  return envelope;
}

std::string perf_report_path(double pre_ms, double http_ms, double post_ms) {
  return "/api/v1/__perf?view=native&pre=" + one_decimal(pre_ms) + "&http=" + one_decimal(http_ms) +
         "&post=" + one_decimal(post_ms);
}

void send_perf_report(const framework::AppHandle& app, std::string base, std::string path) {
  app.runtime().spawn([base = std::move(base), path = std::move(path)](std::stop_token) {
    (void)data_service_get(base, path, std::nullopt);
  });
}

ViewResult fetch_data_view(framework::AppHandle app, std::string data_service_url, DataViewType view_type,
                           std::optional<std::string> task_id, std::optional<std::string> query,
                           std::optional<std::string> token) {
  const auto start = framework::Runtime::now();
  auto path = data_view_path(view_type, task_id);
  if (!path) return std::unexpected(path.error());
  if (query && !query->empty()) {
    if (auto checked = validate_view_query(*query); !checked) return std::unexpected(checked.error());
    *path += '?';
    *path += *query;
  }
  const auto built = framework::Runtime::now();
  auto body = data_service_get(data_service_url, *path, token);
  if (!body) return std::unexpected(body.error());
  const auto fetched = framework::Runtime::now();

  auto parsed = json::parse_json(*body);
  if (!parsed) {
    return std::unexpected(
        own_error(DataServiceErrorKind::http_error, "response not JSON: " + parsed.error().to_string()));
  }
  auto envelope = parse_view_envelope(std::move(*parsed));
  if (!envelope) return envelope;

  if (app.env().get("QUON_PERF_TRACE") == std::optional<std::string>("1")) {
    auto report =
        perf_report_path(millis(built - start), millis(fetched - built), millis(framework::Runtime::now() - fetched));
    send_perf_report(app, std::move(data_service_url), std::move(report));
  }
  return envelope;
}

}  // namespace quon::data_service
