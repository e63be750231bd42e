/*
 * Feeds literal inputs to the data service client's decision functions and compares the results
 * exactly, down to the error texts. The functions build URLs and paths, turn a status and body
 * into an error, refuse unsafe paths and queries, and read view envelopes, health answers and
 * login expiry. The longer tests loop over a table of input and expected result, so a new rule
 * usually means a new row. Expected errors are built through the shared helper err, so kind,
 * detail and the optional fields are compared together.
 */
#include <gtest/gtest.h>

#include "data_service/data_view.hpp"
#include "data_service/error_model.hpp"
#include "data_service/login_probe.hpp"
#include "data_service/raw_requests.hpp"
#include "data_service/service_url.hpp"
#include "json/text_reader.hpp"

namespace quon::data_service {
namespace {

using records::DataServiceError;
using records::DataServiceErrorKind;
using records::DataViewType;

// The path brings its own leading slash, so every slash at the end of the base is cut to avoid a
// double one. A base of "///" is therefore cut to nothing and leaves just "/x", the same as an
// empty base.
TEST(ServiceUrl, TrailingSlashesOfTheBaseGo) {
  EXPECT_EQ(service_url("http://127.0.0.1:9719///", "/api/v1/mail/status"), "http://127.0.0.1:9719/api/v1/mail/status");
  EXPECT_EQ(service_url("http://h:1/prefix", "/health"), "http://h:1/prefix/health");
  EXPECT_EQ(service_url("", "/health"), "/health");
  EXPECT_EQ(service_url("///", "/x"), "/x");
}

// Encoding works byte by byte with upper-case hex, so a two-byte UTF-8 letter becomes two escapes.
// A space turns into %20 rather than a plus, and a slash is escaped too, which lets an encoded
// value sit inside a single path segment.
TEST(PercentEncode, OnlyUnreservedBytesStay) {
  struct Case {
    std::string in, out;
  };
  // The row with a zero byte gives its length of 2 explicitly; built from the bare literal, the
  // string would end at that byte and be empty.
  const Case cases[]{
      {"a b+c/\xC3\xA9~", "a%20b%2Bc%2F%C3%A9~"},
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"%&=?#", "%25%26%3D%3F%23"},
      {"\xE4\xBD\xA0", "%E4%BD%A0"},
      {std::string("\0\x7F", 2), "%00%7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

// The wanted error is compared as a whole, so a row also asserts that optional fields it does not
// set stay unset.
struct ErrorCase {
  const char* label;
  int status;
  std::string body;
  DataServiceError want;
};

// Gives an error with just kind and detail; tests that expect more, such as all_fields, set the
// optional fields on the result.
DataServiceError err(DataServiceErrorKind kind, std::string detail) { return own_error(kind, std::move(detail)); }

// Kind comes from the status alone: 401 and 403 are unauthorized, 404 is not_found, 503 is
// upstream, and the other statuses tried, 500 and 502 among them, are http_error. Detail comes
// from a text "detail", or from a text "message" inside a "detail" object; otherwise it falls back
// to the status line, such as "HTTP 409 Conflict". An empty detail text counts as given and does
// not trigger the fallback.
TEST(ErrorModel, StatusGivesKindAndBodyGivesDetailAndFields) {
  using K = DataServiceErrorKind;
  DataServiceError all_fields = err(K::http_error, "bad");
  all_fields.error_code = "E_BAD";
  all_fields.error_source = "enrich";
  all_fields.field_key = "email";
  // An empty lead_id in the body must arrive as an empty text, distinct from an absent one, which
  // is written as null.
  all_fields.lead_id = "";
  all_fields.step = 3;
  // The step limit is that of an unsigned 32-bit number: 4294967295 is kept, while 4294967296 is
  // dropped.
  DataServiceError max_step = err(K::http_error, "HTTP 422 Unprocessable Content");
  max_step.step = 4294967295u;

  // A member of the wrong type is dropped without spoiling the rest of the error. For step this is
  // strict: -1, 3.5, "3" and even 3.0 leave it unset.
  const std::vector<ErrorCase> cases{
      {"401", 401, "", err(K::unauthorized, "HTTP 401 Unauthorized")},
      {"403", 403, "", err(K::unauthorized, "HTTP 403 Forbidden")},
      {"404", 404, "", err(K::not_found, "HTTP 404 Not Found")},
      {"503", 503, "", err(K::upstream, "HTTP 503 Service Unavailable")},
      {"400", 400, "", err(K::http_error, "HTTP 400 Bad Request")},
      {"409", 409, "", err(K::http_error, "HTTP 409 Conflict")},
      {"422", 422, "", err(K::http_error, "HTTP 422 Unprocessable Content")},
      {"500", 500, "", err(K::http_error, "HTTP 500 Internal Server Error")},
      {"502", 502, "", err(K::http_error, "HTTP 502 Bad Gateway")},
      {"302 reaching here", 302, "", err(K::http_error, "HTTP 302 Found")},
      {"unknown status", 599, "", err(K::http_error, "HTTP 599 <unknown status code>")},
      {"detail text", 401, R"({"detail":"token expired"})", err(K::unauthorized, "token expired")},
      {"empty detail text", 400, R"({"detail":""})", err(K::http_error, "")},
      {"detail object with message", 500, R"({"detail":{"message":"db down","code":1}})",
       err(K::http_error, "db down")},
      {"detail object without message", 500, R"({"detail":{"msg":"x"}})",
       err(K::http_error, "HTTP 500 Internal Server Error")},
      {"detail object with a number message", 500, R"({"detail":{"message":1}})",
       err(K::http_error, "HTTP 500 Internal Server Error")},
      {"detail number", 409, R"({"detail":5})", err(K::http_error, "HTTP 409 Conflict")},
      {"top-level message only", 409, R"({"message":"ignored"})", err(K::http_error, "HTTP 409 Conflict")},
      {"not JSON", 502, "<html>bad gateway</html>", err(K::http_error, "HTTP 502 Bad Gateway")},
      {"array", 400, "[1]", err(K::http_error, "HTTP 400 Bad Request")},
      {"all fields", 422,
       R"({"detail":"bad","error_code":"E_BAD","error_source":"enrich","field_key":"email","lead_id":"","step":3})",
       all_fields},
      {"number error_code", 422, R"({"error_code":5})", err(K::http_error, "HTTP 422 Unprocessable Content")},
      {"step -1", 422, R"({"step":-1})", err(K::http_error, "HTTP 422 Unprocessable Content")},
      {"step 3.5", 422, R"({"step":3.5})", err(K::http_error, "HTTP 422 Unprocessable Content")},
      {"step 3.0", 422, R"({"step":3.0})", err(K::http_error, "HTTP 422 Unprocessable Content")},
      {"step 2^32", 422, R"({"step":4294967296})", err(K::http_error, "HTTP 422 Unprocessable Content")},
      {"step as text", 422, R"({"step":"3"})", err(K::http_error, "HTTP 422 Unprocessable Content")},
      {"step 2^32-1", 422, R"({"step":4294967295})", max_step},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(error_from_response(c.status, c.body), c.want);
    // The detail can also be asked for on its own, and both routes must give the same text for the
    // same response.
    EXPECT_EQ(extract_error_detail(c.status, c.body), c.want.detail);
  }
}

// Unset fields are written as null instead of being left out, so a reader finds the same seven
// keys in every error, sorted by name.
TEST(ErrorModel, ErrorsAreWrittenWithAllKeysInByteOrder) {
  EXPECT_EQ(json::to_sorted_text(error_from_response(401, "")),
            R"({"detail":"HTTP 401 Unauthorized","error_code":null,"error_source":null,"field_key":null,)"
            R"("kind":"unauthorized","lead_id":null,"step":null})");
}

// The prefix is checked before the characters: "/API/v1/a b" breaks both rules and gets the prefix
// message. Segments made only of dots, plain or escaped as %2e, are refused with the character
// message although dots are in the set. Dots within a longer name, as in "a..b", pass, and so does
// "../x" after the question mark, where it is not a path segment.
TEST(RawPath, PathsOutsideTheSafeFormAreRefused) {
  const std::string prefix = "data service path must start with /api/v1/";
  const std::string safe = "path contains characters outside the safe set [A-Za-z0-9/=?&%._~-]";
  struct Case {
    std::string path;
    // Empty means the path must be accepted; otherwise it holds the exact detail of the refusal.
    std::optional<std::string> refusal;
  };
  const Case cases[]{
      {"/api/v1/", std::nullopt},
      {"/api/v1/leads?q=a%20b&page=2", std::nullopt},
      {"/api/v1/leads/x.json", std::nullopt},
      {"/api/v1/a..b/c", std::nullopt},
      {"/api/v1", prefix},
      {"/API/v1/x", prefix},
      {"api/v1/x", prefix},
      {"", prefix},
      {"/api/v1/leads?q=a b", safe},
      {"/api/v1/leads#x", safe},
      {"/api/v1/a+b", safe},
      {"/api/v1/a:b", safe},
      {"/api/v1/\xE4\xBD\xA0", safe},
      {"/API/v1/a b", prefix},
      {"/api/v1/../admin", safe},
      {"/api/v1/./leads", safe},
      {"/api/v1/leads/..", safe},
      {"/api/v1/%2e%2e/admin", safe},
      {"/api/v1/%2E./admin", safe},
      {"/api/v1/leads?next=../x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto checked = validate_data_service_path(c.path);
    if (!c.refusal) {
      EXPECT_TRUE(checked.has_value()) << c.path;
    } else {
      // Must stop the test here, since the next line reads the error, which exists only when the
      // path was refused.
      ASSERT_FALSE(checked.has_value()) << c.path;
      EXPECT_EQ(checked.error(), err(DataServiceErrorKind::invalid_input, *c.refusal)) << c.path;
    }
  }
}

// Only a truly empty job id is refused; a single space counts as an id and becomes %20. The limit
// is passed on unclamped, up to the largest unsigned 32-bit value.
TEST(CronExecutions, PathEncodesTheJobIdAndRefusesAnEmptyOne) {
  EXPECT_EQ(cron_executions_path("job 1", 20, 0).value(), "/api/data/cron_executions?job_id=job%201&limit=20&offset=0");
  EXPECT_EQ(cron_executions_path(" ", 4294967295u, 7).value(),
            "/api/data/cron_executions?job_id=%20&limit=4294967295&offset=7");
  EXPECT_EQ(cron_executions_path("", 1, 1).error(),
            err(DataServiceErrorKind::invalid_input, "cron_executions requires a non-empty job_id"));
}

// An id is encoded as one segment, so "a/../b?x#y" can neither climb out of its path nor start a
// query. Views that need no id, such as task_board, ignore one that is given.
TEST(DataView, KindsMapToTheirPaths) {
  struct Case {
    DataViewType view;
    std::optional<std::string> id;
    std::string want;
  };
  const Case cases[]{
      {DataViewType::task_board, "ignored", "/api/v1/workspace/task-board"},
      {DataViewType::task_leads, "t-1", "/api/v1/workspace/tasks/t-1/leads"},
      {DataViewType::task_leads, " ", "/api/v1/workspace/tasks/%20/leads"},
      {DataViewType::leads_list, std::nullopt, "/api/v1/workspace/leads"},
      {DataViewType::lead_detail, "c-9", "/api/v1/workspace/leads/c-9"},
      {DataViewType::lead_detail, "a/../b?x#y", "/api/v1/workspace/leads/a%2F..%2Fb%3Fx%23y"},
      {DataViewType::mail_status, std::nullopt, "/api/v1/mail/status"},
      {DataViewType::mail_domain_health, std::nullopt, "/api/v1/mail/domain-health"},
      {DataViewType::mail_weekly, std::nullopt, "/api/v1/mail/dashboard"},
  };
  for (const auto& c : cases) EXPECT_EQ(data_view_path(c.view, c.id).value(), c.want);

  // A missing id and an empty one are refused alike, since either would leave a hole in the path.
  // The message names the id that the view wants: task_id here, company_id for lead_detail.
  EXPECT_EQ(data_view_path(DataViewType::task_leads, "").error().detail, "task_leads requires a non-empty task_id");
  EXPECT_EQ(data_view_path(DataViewType::task_leads, std::nullopt).error().detail,
            "task_leads requires a non-empty task_id");
  EXPECT_EQ(data_view_path(DataViewType::lead_detail, "").error().detail,
            "lead_detail requires a non-empty company_id");
}

// This check covers the query alone, so it is narrower than the path check: slash and question
// mark, which a full path may hold, are refused here. An empty query is fine. Spaces and non-ASCII
// text must already be percent-encoded, and a plus is not taken as a space.
TEST(DataView, QueryCheckAdmitsPercentEncodingOnly) {
  struct Case {
    std::string query;
    bool ok;
  };
  const Case cases[]{{"status=open&page=2", true},
                     {"q=a%20b", true},
                     {"a-b.c_d~e", true},
                     {"", true},
                     {"q=a b", false},
                     {"q=a+b", false},
                     {"a?b", false},
                     {"a#b", false},
                     {"a/b", false},
                     {"a:b", false},
                     {"q=\xE4\xBD\xA0", false}};
  for (const auto& c : cases) {
    auto checked = validate_view_query(c.query);
    EXPECT_EQ(checked.has_value(), c.ok) << c.query;
    if (!c.ok) {
      EXPECT_EQ(checked.error().detail, "query contains characters outside the safe set [A-Za-z0-9=&._~-]");
    }
  }
}

// Only "type" is required, as a non-empty text. The other members fall back when absent or of the
// wrong type: the two times to unset, stale to false. Absent data becomes null.
TEST(DataView, EnvelopeTakesOnlyWellTypedMembers) {
  // The text must be valid JSON, because value() throws on a failed parse; only the envelope step
  // may fail in these cases.
  auto parse = [](std::string_view text) { return parse_view_envelope(json::parse_json(text).value()); };
  auto only_type = parse(R"({"type":"task_board"})").value();
  EXPECT_EQ(only_type.type, "task_board");
  EXPECT_FALSE(only_type.generated_at);
  EXPECT_FALSE(only_type.stale_since);
  EXPECT_TRUE(only_type.data.is_null());
  EXPECT_FALSE(only_type.stale);

  auto full = parse(R"({"type":"x","generated_at":"g","data":{"b":1,"a":[2]},"stale":true,"stale_since":"s"})").value();
  // The envelope's own members keep a fixed order, while keys inside data come out sorted: "b"
  // before "a" in the input is written as "a" before "b".
  EXPECT_EQ(json::to_text(full),
            R"({"type":"x","generated_at":"g","data":{"a":[2],"b":1},"stale":true,"stale_since":"s"})");

  // The text "true" is not the boolean, so stale stays false.
  auto loose = parse(R"({"type":"x","generated_at":1,"stale":"true","stale_since":null})").value();
  EXPECT_FALSE(loose.generated_at);
  EXPECT_FALSE(loose.stale);
  EXPECT_FALSE(loose.stale_since);

  // Valid JSON that is not an object gets the same refusal as an object without a usable type.
  for (const char* bad : {R"({"type":""})", R"({"type":3})", R"({"data":{}})", R"([{"type":"x"}])", "\"x\""}) {
    auto refused = parse(bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error(),
              err(DataServiceErrorKind::http_error, "malformed EmbedPayload envelope: missing/empty type"));
  }
}

// The answer is written in one pass; it must be what the envelope record's text would be.
TEST(DataView, AnswerIsTheEnvelopeRecordsText) {
  // Slow reference route: parse the body, build the envelope record, then write it out. Its two
  // failures, text that is not JSON and a malformed envelope, must carry the same errors as
  // view_answer.
  auto through_the_record = [](std::string_view body) -> ViewAnswer {
    auto parsed = json::parse_json(body);
    if (!parsed)
      return std::unexpected(err(DataServiceErrorKind::http_error, "response not JSON: " + parsed.error().to_string()));
    auto envelope = parse_view_envelope(std::move(*parsed));
    if (!envelope) return std::unexpected(envelope.error());
    return framework::JsonText{json::to_text(*envelope)};
  };
  // Rows hold no expected text because the two routes are compared with each other, which makes a
  // new body cheap to add. They aim at places where a one-pass writer could drift: repeated keys,
  // members out of order, escapes, number spelling, extra members and broken UTF-8.
  const std::string_view bodies[]{
      R"({"type":"task_board"})",
      R"({"type":"x","generated_at":"g","data":{"b":1,"a":[2]},"stale":true,"stale_since":"s"})",
      R"({"type":"x","generated_at":1,"stale":"true","stale_since":null,"extra":{"z":1}})",
      R"( {"data":[{"名称":"河内\u0020公司","n":-1.50,"ok":false}],"type":"leads_list","stale":false} )",
      R"({"type":"a\"b","type":"second","data":null,"data":{"kept":true}})",
      R"({"type":"\u0000","generated_at":"","stale_since":"\n"})",
      R"({"type":""})",
      R"({"type":3})",
      R"({"data":{}})",
      R"([{"type":"x"}])",
      R"("x")",
      "",
      R"({"type":"x",})",
      "<html>",
      // Bytes that are not UTF-8 (from a charset the decoder got wrong, or from a peer).
      "{\"type\":\"x\",\"data\":\"a\xFF\"}",
      "{\"type\":\"x\xC3\",\"data\":1}",
      "{\"type\":\"x\",\"data\":{\"\xED\xA0\x80\":[\"\xF4\x90\x80\x80\"]}}",
      "{\"type\":\"x\",\"generated_at\":\"\xC0\xAF\",\"stale_since\":\"\xE4\xBD\"}",
  };
  for (auto body : bodies) {
    SCOPED_TRACE(body);
    auto ours = view_answer(body);
    auto want = through_the_record(body);
    // Once both are known to agree on success, checking want alone is enough to read either side's
    // text or error.
    ASSERT_EQ(ours.has_value(), want.has_value());
    if (want) {
      EXPECT_EQ(ours->text, want->text);
    } else {
      EXPECT_EQ(ours.error(), want.error());
    }
  }
}

// Values are rounded, not cut: 0.96 gives 1.0 and 99.99 gives 100.0, while 0.04 falls to 0.0.
// Large values stay in plain notation, so 1.05e3 is written as 1050.0.
TEST(DataView, PerfReportPathHasOneDecimalPerPhase) {
  EXPECT_EQ(perf_report_path(0.0, 12.34, 1.05e3), "/api/v1/__perf?view=native&pre=0.0&http=12.3&post=1050.0");
  EXPECT_EQ(perf_report_path(0.04, 0.96, 99.99), "/api/v1/__perf?view=native&pre=0.0&http=1.0&post=100.0");
}

// The comparison is case-sensitive, so "OK" is unhealthy and is quoted in the reason. A status
// that is absent or not a text is reported as missing. Version details are still kept for an
// unhealthy service, and a body that is not an object yields an unhealthy result instead of an
// error.
TEST(Health, OnlyTheExactStatusOkIsHealthy) {
  struct Case {
    std::string body;
    // Rows fill this by position: verdict, version, service, min_client_version, then the reason,
    // which is unset when healthy.
    records::DataServiceProbeResult want;
  };
  const Case cases[]{
      {R"({"status":"ok","version":"1.2","service":"ds","min_client_version":"0.5.0"})",
       {true, "1.2", "ds", "0.5.0", std::nullopt}},
      {R"({"status":"OK","version":"1.2","min_client_version":"0.5.0"})",
       {false, "1.2", std::nullopt, "0.5.0", "service status: OK"}},
      {R"({"version":"1.2"})", {false, "1.2", std::nullopt, std::nullopt, "service status: missing"}},
      {R"({"status":1,"version":2})", {false, std::nullopt, std::nullopt, std::nullopt, "service status: missing"}},
      {R"(["ok"])", {false, std::nullopt, std::nullopt, std::nullopt, "service status: missing"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_health(json::parse_json(c.body).value()), c.want) << c.body;
}

// Only an absent value is refused; an empty text passes through unchanged.
TEST(Login, ExpiresAtIsRequired) {
  EXPECT_EQ(require_expires_at("2030-01-01").value(), "2030-01-01");
  EXPECT_EQ(require_expires_at("").value(), "");
  EXPECT_EQ(require_expires_at(std::nullopt).error(), "login response missing expires_at");
}

}  // namespace
}  // namespace quon::data_service
