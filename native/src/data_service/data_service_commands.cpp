/*
 * Exposes the data service to the page as a table of commands. The raw requests check or build a
 * path, run the exchange and pass the body through as_json_string, which carries it as text
 * without parsing it; the view, login and probe commands leave their work to other modules. A
 * refused path is returned before any request goes out.
 */
#include "data_service/data_service_commands.hpp"

#include "data_service/data_view.hpp"
#include "data_service/login_probe.hpp"
#include "data_service/raw_requests.hpp"
#include "data_service/transport.hpp"
#include "json/string_text.hpp"

namespace quon::data_service {

namespace {

using framework::JsonText;
using records::DataServiceError;

using BodyAnswer = std::expected<JsonText, DataServiceError>;

// The page parses the body itself: it gets the text as one JSON string, within the answer's limit
// with its escapes (a body of control characters takes six times its size).
BodyAnswer as_json_string(BodyResult body, bool after_write = false) {
  if (!body) return std::unexpected(std::move(body.error()));
  // The size includes the two quotes, which the limit leaves out: a body of a"b is written as
  // "a\"b", 6 bytes, and counts as 4. Measuring first means an oversized body is refused before
  // its text is allocated.
  const std::size_t size = json::string_text_size(*body);
  if (size - 2 > kMaxAnswerText) return std::unexpected(answer_too_large(after_write));
  std::string text;
  text.reserve(size);
  json::append_string_text(text, *body);
  return JsonText{std::move(text)};
}

BodyAnswer get_data_service_raw(std::string data_service_url, std::string path, std::optional<std::string> token) {
  if (auto checked = validate_data_service_path(path); !checked) return std::unexpected(checked.error());
  return as_json_string(data_service_get(data_service_url, path, token));
}

// The method is a template argument, so each instantiation is a handler of its own for the table.
// The after_write mark lets a too-large answer be reported as one that followed a write.
template <SendMethod M>
BodyAnswer send_data_service(std::string data_service_url, std::string path, json::Json payload,
                             std::optional<std::string> token) {
  if (auto checked = validate_data_service_path(path); !checked) return std::unexpected(checked.error());
  return as_json_string(data_service_send_json(M, data_service_url, path, payload, token), /*after_write=*/true);
}

BodyAnswer fetch_cron_executions(std::string data_service_url, std::string job_id, std::uint32_t limit,
                                 std::uint32_t offset, std::optional<std::string> token) {
  // The path is built here from the job id and the paging numbers, and a refusal by the builder
  // ends the call, so validate_data_service_path is not involved.
  auto path = cron_executions_path(job_id, limit, offset);
  if (!path) return std::unexpected(path.error());
  return as_json_string(data_service_get(data_service_url, *path, token));
}

// Login and probe fail with plain text, not with a DataServiceError as the requests above do.
std::expected<records::DataServiceLoginResult, std::string> login(std::string data_service_url, std::string username,
                                                                  std::string password) {
  return login_data_service(std::move(data_service_url), std::move(username), std::move(password));
}

std::expected<records::DataServiceProbeResult, std::string> probe(std::string data_service_url) {
  return probe_data_service(data_service_url);
}

using framework::async_command;
using framework::started_command;

// fetch_data_view answers through a reply callback, hence started_command; the callback is its
// last parameter and has no name in the list. The other handlers return their answer.
constexpr framework::CommandRow kRows[] = {
    started_command<&fetch_data_view>("fetch_data_view",
                                      {"app", "dataServiceUrl", "viewType", "taskId", "query", "token"}),
    async_command<&get_data_service_raw>("get_data_service_raw", {"dataServiceUrl", "path", "token"}),
    async_command<&send_data_service<SendMethod::post>>("post_data_service",
                                                        {"dataServiceUrl", "path", "payload", "token"}),
    async_command<&send_data_service<SendMethod::put>>("put_data_service",
                                                       {"dataServiceUrl", "path", "payload", "token"}),
    async_command<&send_data_service<SendMethod::patch>>("patch_data_service",
                                                         {"dataServiceUrl", "path", "payload", "token"}),
    async_command<&fetch_cron_executions>("fetch_cron_executions",
                                          {"dataServiceUrl", "jobId", "limit", "offset", "token"}),
    async_command<&login>("login_data_service", {"dataServiceUrl", "username", "password"}),
    async_command<&probe>("probe_data_service", {"dataServiceUrl"}),
};

}  // namespace

std::span<const framework::CommandRow> data_service_command_rows() { return kRows; }

}  // namespace quon::data_service
