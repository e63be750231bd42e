/*
 * Fetches one workspace or mail view and answers it as a JSON envelope with a fixed set of
 * members. The view type and id give a path, a checked query is added, and the GET runs on the
 * current client loop if there is one, otherwise on the runtime. Both routes end in one finish
 * closure, which turns the body into the answer, may send a timing report, and replies. The
 * envelope is put together from member texts where possible and through a parsed tree otherwise.
 */
#include "data_service/data_view.hpp"

#include <algorithm>
#include <cstdio>

#include "data_service/error_model.hpp"
#include "data_service/service_url.hpp"
#include "data_service/transport.hpp"
#include "framework/runtime.hpp"
#include "http_client/loop_client.hpp"
#include "json/canonical_text.hpp"
#include "json/codec.hpp"
#include "json/text_reader.hpp"

namespace quon::data_service {

namespace {

using records::DataServiceErrorKind;
using records::DataViewType;

// '%' is accepted so that an encoded query such as q=a%20b passes; a raw space, '#', '?', '/' or
// non-ASCII byte is refused.
bool is_query_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("%&-.=_~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A member of another type counts as absent, so a generated_at of 42 gives none and not an error.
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
  // An absent id and an empty one are treated alike. Views that take no id ignore whatever was
  // passed.
  bool has_id = id && !id->empty();
  switch (view) {
    case DataViewType::task_board:
      return "/api/v1/workspace/task-board";
    case DataViewType::task_leads:
      if (!has_id) {
        return std::unexpected(
            own_error(DataServiceErrorKind::invalid_input, "task_leads requires a non-empty task_id"));
      }
      // Taken as a dot segment, an id of ".." would turn /workspace/tasks/../leads into
      // /workspace/leads, the address of another view.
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
  // Reached only by a value that matches none of the cases above.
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
  // Only a non-empty string type is required; the other members fall back to none, null or false.
  // A value that is not an object fails here, before the look-ups below.
  auto type = value.is_object() ? string_member(value, "type") : std::nullopt;
  if (!type || type->empty()) {
    return std::unexpected(
        own_error(DataServiceErrorKind::http_error, "malformed EmbedPayload envelope: missing/empty type"));
  }
  records::DataViewEnvelope envelope;
  envelope.type = std::move(*type);
  envelope.generated_at = string_member(value, "generated_at");
  auto data = value.find("data");
  // Moving the member's value out leaves its key in the object, so the look-ups that follow still
  // work.
  envelope.data = data == value.end() ? json::Json(nullptr) : std::move(*data);
  auto stale = value.find("stale");
  // Only the JSON value true counts: the string "true" or the number 1 gives false.
  envelope.stale = stale != value.end() && stale->is_boolean() && stale->get<bool>();
  envelope.stale_since = string_member(value, "stale_since");
  return envelope;
}

// Times of 1.26, 80 and 0.04 ms give pre=1.3&http=80.0&post=0.0.
std::string perf_report_path(double pre_ms, double http_ms, double post_ms) {
  return "/api/v1/__perf?view=native&pre=" + one_decimal(pre_ms) + "&http=" + one_decimal(http_ms) +
         "&post=" + one_decimal(post_ms);
}

// The closure owns both strings because the request runs after this function has returned. It
// carries no token, and its result is dropped, so a failed report does not affect the view.
void send_perf_report(const framework::AppHandle& app, std::string base, std::string path) {
  app.runtime().spawn([base = std::move(base), path = std::move(path)](std::stop_token) {
    (void)data_service_get(base, path, std::nullopt);
  });
}

namespace {

// Answers larger than this are read on the runtime: the loop's thread also draws the window.
constexpr std::size_t kParseOnLoopLimit = 256 * 1024;

// The envelope's text as to_text writes the record parse_view_envelope keeps, put together from
// the members' canonical texts; nullopt where it takes the tree to say what is wrong.
std::optional<std::string> envelope_text(std::string_view body) {
  auto members = json::canonical_members(body);
  if (!members) return std::nullopt;
  auto member = [&](std::string_view name) -> const std::string* {
    // The binary search relies on the members being sorted by name. It may stop at a neighbour:
    // looking for stale where only stale_since exists lands on stale_since, which the comparison
    // below rejects.
    auto it = std::lower_bound(members->begin(), members->end(), name,
                               [](const auto& m, std::string_view n) { return std::string_view(m.first) < n; });
    return it != members->end() && it->first == name ? &it->second : nullptr;
  };
  // The first character of a JSON text tells a string from the other types, so 42 or an object
  // becomes null here, matching string_member on the tree path.
  auto string_or_null = [](const std::string* text) -> std::string_view {
    return text && text->starts_with('"') ? std::string_view(*text) : "null";
  };
  const std::string* type = member("type");
  if (!type || !type->starts_with('"') || *type == R"("")") return std::nullopt;
  const std::string* data = member("data");
  const std::string* stale = member("stale");

  std::string out;
  // The fixed keys and punctuation take 57 bytes and the defaults at most 17, so 96 covers them on
  // top of the member texts.
  out.reserve(body.size() + 96);
  out += R"({"type":)";
  out += *type;
  out += R"(,"generated_at":)";
  out += string_or_null(member("generated_at"));
  out += R"(,"data":)";
  out += data ? std::string_view(*data) : "null";
  out += R"(,"stale":)";
  out += stale && *stale == "true" ? "true" : "false";
  out += R"(,"stale_since":)";
  out += string_or_null(member("stale_since"));
  out += '}';
  return out;
}

}  // namespace

// The quick route needs no tree. Where it declines, the body is parsed in full, which names the
// error or still gives an answer; both routes must keep the same rules for defaults, or the answer
// would depend on the route.
ViewAnswer view_answer(std::string_view body) {
  if (auto text = envelope_text(body)) return framework::JsonText{std::move(*text)};
  auto parsed = json::parse_json(body);
  if (!parsed) {
    return std::unexpected(
        own_error(DataServiceErrorKind::http_error, "response not JSON: " + parsed.error().to_string()));
  }
  auto envelope = parse_view_envelope(std::move(*parsed));
  if (!envelope) return std::unexpected(envelope.error());
  return framework::JsonText{json::to_text(*envelope)};
}

namespace {

ViewAnswer answer_of(BodyResult body) {
  if (!body) return std::unexpected(std::move(body.error()));
  return view_answer(*body);
}

}  // namespace

// Bad input is replied to at once on the calling thread, before a request is made. Past those
// checks this function returns without an answer, and the reply comes later from the loop or a
// runtime task.
void fetch_data_view(framework::AppHandle app, std::string data_service_url, DataViewType view_type,
                     std::optional<std::string> task_id, std::optional<std::string> query,
                     std::optional<std::string> token, ViewReply reply) {
  const auto start = framework::Runtime::now();
  auto path = data_view_path(view_type, task_id);
  if (!path) return reply(std::unexpected(path.error()));
  if (query && !query->empty()) {
    if (auto checked = validate_view_query(*query); !checked) return reply(std::unexpected(checked.error()));
    *path += '?';
    *path += *query;
  }
  const auto built = framework::Runtime::now();

  // Captures by value, since it runs after this function's locals are gone. The reply moves in
  // here, so the early returns above must come first.
  auto finish = [app, data_service_url, start, built, reply = std::move(reply)](
                    BodyResult body, std::chrono::steady_clock::time_point fetched) {
    auto view = answer_of(std::move(body));
    // Reports go out only for a successful view and only when the variable is exactly 1. The post
    // time starts at fetched, so it includes any wait for a runtime thread.
    if (view && app.env().get("QUON_PERF_TRACE") == std::optional<std::string>("1")) {
      auto report =
          perf_report_path(millis(built - start), millis(fetched - built), millis(framework::Runtime::now() - fetched));
      send_perf_report(app, data_service_url, std::move(report));
    }
    reply(view);
  };

  // On the thread whose loop drives the exchange, the request costs no hand-over between threads.
  if (auto* loop = http_client::LoopClient::current()) {
    data_service_get_on_loop(*loop, data_service_url, *path, token, [app, finish = std::move(finish)](BodyResult body) {
      const auto fetched = framework::Runtime::now();
      // A body of exactly 262144 bytes is still read on the loop; one byte more moves it to the
      // runtime. The time is taken before that hand-over, and finish is copied because this
      // callback holds it as const.
      if (body && body->size() > kParseOnLoopLimit) {
        app.runtime().spawn(
            [finish, fetched, body = std::move(body)](std::stop_token) mutable { finish(std::move(body), fetched); });
        return;
      }
      finish(std::move(body), fetched);
    });
    return;
  }
  // Without a loop on this thread, the whole exchange and the reading of its body run in one
  // runtime task.
  app.runtime().spawn([finish = std::move(finish), data_service_url, path = std::move(*path), token](std::stop_token) {
    auto body = data_service_get(data_service_url, path, token);
    finish(std::move(body), framework::Runtime::now());
  });
}

}  // namespace quon::data_service
