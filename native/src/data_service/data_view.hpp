#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.hpp"
#include "framework/command.hpp"
#include "json/json_value.hpp"
#include "records/enums.hpp"
#include "records/service_records.hpp"

namespace quon::data_service {

// The view's fixed path; the id (task id, or company id for lead_detail) is percent-encoded.
std::expected<std::string, records::DataServiceError> data_view_path(records::DataViewType view,
                                                                     const std::optional<std::string>& id);

std::expected<void, records::DataServiceError> validate_view_query(std::string_view query);

// Takes the value whole so that the payload moves into the envelope instead of being copied.
std::expected<records::DataViewEnvelope, records::DataServiceError> parse_view_envelope(json::Json value);

// "/api/v1/__perf?view=native&pre=..&http=..&post=.." with one decimal each.
std::string perf_report_path(double pre_ms, double http_ms, double post_ms);

// Sends the timing report on its own task; nobody waits for it and its outcome is dropped.
void send_perf_report(const framework::AppHandle& app, std::string base, std::string path);

// The page's answer for a view's body: the envelope as its record's text, or why there is none.
// Well-formed envelopes are written in one pass, without building the tree.
using ViewAnswer = std::expected<framework::JsonText, records::DataServiceError>;
ViewAnswer view_answer(std::string_view body);

using ViewReply = framework::Reply<framework::JsonText, records::DataServiceError>;

// Asks the data service for one view and answers through the reply. Started on a thread that
// runs its main loop (the window's), the exchange is driven by that loop and answered there;
// anywhere else it runs as a task of the runtime.
void fetch_data_view(framework::AppHandle app, std::string data_service_url, records::DataViewType view_type,
                     std::optional<std::string> task_id, std::optional<std::string> query,
                     std::optional<std::string> token, ViewReply reply);

}  // namespace quon::data_service
