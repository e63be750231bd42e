/*
 * Offers the gateway operations as named commands. Each fetch function builds a path, sends one
 * GET through korvel_get and wraps the body with as_json_string, while log-in, tickets and the
 * probe return records of their own. kRows ties every function to its command name and argument
 * names, and gateway_command_rows hands that table out.
 */
#include "gateway/gateway_commands.hpp"

#include "data_service/service_url.hpp"
#include "gateway/gateway_access.hpp"
#include "gateway/gateway_reads.hpp"

namespace quon::gateway {

namespace {

using framework::JsonText;

using BodyAnswer = std::expected<JsonText, std::string>;

// The page parses the body itself: it gets the text as one JSON string.
BodyAnswer as_json_string(std::expected<std::string, std::string> body) {
  // An error keeps its plain text; only a successful body is quoted as JSON.
  if (!body) return std::unexpected(std::move(body.error()));
  return JsonText{json::dump_compact(json::Json(std::move(*body)))};
}

BodyAnswer fetch_sessions(std::string gateway_url, std::string session_token, std::string mode,
                          std::optional<std::string> profile) {
  return as_json_string(korvel_get(gateway_url, sessions_path(profile), session_token, mode));
}

BodyAnswer fetch_session_search(std::string gateway_url, std::string session_token, std::string mode, std::string q,
                                std::optional<std::string> profile) {
  return as_json_string(korvel_get(gateway_url, session_search_path(q, profile), session_token, mode));
}

BodyAnswer fetch_session_messages(std::string gateway_url, std::string session_token, std::string mode,
                                  std::string session_id, std::optional<std::string> profile,
                                  std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
  // Dot segments are resolved away in URLs, so an id of ".." would turn /api/sessions/../messages
  // into /api/messages. Escaping does not help, because a dot is a character that needs none.
  if (data_service::is_dot_id(session_id)) {
    return std::unexpected(std::string("korvel session id must not be \".\" or \"..\""));
  }
  // A missing offset becomes 0 here, while a missing limit is passed on so that
  // session_messages_path fills in its default.
  return as_json_string(korvel_get(gateway_url, session_messages_path(session_id, profile, limit, offset.value_or(0)),
                                   session_token, mode));
}

BodyAnswer fetch_cron_jobs(std::string gateway_url, std::string session_token, std::string mode) {
  return as_json_string(korvel_get(gateway_url, "/api/cron/jobs", session_token, mode));
}

// Default arguments are not part of a function's type, so this wrapper is what leaves out the
// timeout and applies kGatewayProbeTimeout. It also gives the result the expected form that the
// other commands have.
std::expected<records::GatewayProbeResult, std::string> probe(std::string gateway_url) {
  return probe_gateway(gateway_url);
}

using framework::async_command;

// Argument names stand in the order of the function's parameters. A change to a signature needs
// the same change in its row.
constexpr framework::CommandRow kRows[] = {
    async_command<&fetch_sessions>("fetch_sessions", {"gatewayUrl", "sessionToken", "mode", "profile"}),
    async_command<&fetch_session_search>("fetch_session_search",
                                         {"gatewayUrl", "sessionToken", "mode", "q", "profile"}),
    async_command<&fetch_session_messages>(
        "fetch_session_messages", {"gatewayUrl", "sessionToken", "mode", "sessionId", "profile", "limit", "offset"}),
    async_command<&fetch_cron_jobs>("fetch_cron_jobs", {"gatewayUrl", "sessionToken", "mode"}),
    async_command<&mint_ws_ticket>("mint_ws_ticket", {"gatewayUrl", "accessToken"}),
    async_command<&login_password>("login_password", {"gatewayUrl", "username", "password"}),
    async_command<&probe>("probe_gateway", {"gatewayUrl"}),
};

}  // namespace

// The span points at a static table, so it stays valid for the whole run.
std::span<const framework::CommandRow> gateway_command_rows() { return kRows; }

}  // namespace quon::gateway
