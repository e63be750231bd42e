// The data-service commands driven through the router against a scripted data service.

#include <gtest/gtest.h>

#include "call_command.hpp"
#include "data_service/login_probe.hpp"
#include "data_service/transport.hpp"
#include "http_client/loop_client.hpp"
#include "scripted_server.hpp"

namespace quon::data_service {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::call_command;
using testing::closed_url;
using testing::RecordedRequest;
using testing::respond;
using testing::Script;
using testing::ScriptedServer;
using testing::settle_commands;

// The complete error object with its five optional keys set to null. Comparing a whole answer with
// it also proves that none of these keys was filled or left out.
Json error_value(std::string kind, std::string detail) {
  return Json{{"kind", kind},         {"detail", detail},   {"error_code", nullptr}, {"error_source", nullptr},
              {"field_key", nullptr}, {"lead_id", nullptr}, {"step", nullptr}};
}

// The data has "b" before "a" on purpose: the answer has to come back with the keys inside data
// sorted.
const std::string kEnvelope = R"({"type":"task_board","data":{"b":2,"a":1},"generated_at":"now"})";

// The window starts fetch_data_view on its main loop, which then drives the exchange; started
// anywhere else it runs on the runtime. Both must answer alike.
struct StartedOn {
  // Used as the suffix of the test names, so "runtime" or "loop" shows which start failed.
  const char* name;
  // Both helpers have this signature, which lets one test body run against either of them.
  testing::CommandAnswer (*call)(const std::string&, Json, std::map<std::string, std::string, std::less<>>);
};

class FetchDataView : public ::testing::TestWithParam<StartedOn> {
 protected:
  // Runs the command by the start under test; without an environment the command sees an empty set
  // of variables.
  testing::CommandAnswer fetch(Json args, std::map<std::string, std::string, std::less<>> env = {}) {
    return GetParam().call("fetch_data_view", std::move(args), std::move(env));
  }
};

INSTANTIATE_TEST_SUITE_P(BothStarts, FetchDataView,
                         ::testing::Values(StartedOn{"runtime", &testing::call_command},
                                           StartedOn{"loop", &testing::call_command_on_loop}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(FetchDataView, RequestsTheViewPathWithQueryAndToken) {
  ScriptedServer server([](const RecordedRequest&) { return respond(200, kEnvelope); });
  struct Case {
    Json args;
    std::string target;
  };
  // A taskId is ignored by views that do not need one and serves as the company id for
  // lead_detail. It is escaped as a single path segment: "c 9/x" becomes "c%209%2Fx", so its slash
  // cannot open another segment. A query goes out as given, without a second escaping of "%20",
  // and an empty or null one adds no question mark.
  const Case cases[]{
      {{{"viewType", "task_board"}, {"taskId", "t-9"}}, "/api/v1/workspace/task-board"},
      {{{"viewType", "task_leads"}, {"taskId", "t-1"}}, "/api/v1/workspace/tasks/t-1/leads"},
      {{{"viewType", "lead_detail"}, {"taskId", "c 9/x"}}, "/api/v1/workspace/leads/c%209%2Fx"},
      {{{"viewType", "leads_list"}, {"query", "status=open&page=2"}}, "/api/v1/workspace/leads?status=open&page=2"},
      {{{"viewType", "leads_list"}, {"query", ""}}, "/api/v1/workspace/leads"},
      {{{"viewType", "mail_weekly"}, {"query", nullptr}}, "/api/v1/mail/dashboard"},
      {{{"viewType", "mail_domain_health"}, {"query", "q=a%20b"}}, "/api/v1/mail/domain-health?q=a%20b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // The rows share one server, so the log is emptied to make the count of one below belong to
    // this row.
    server.clear();
    Json args = c.args;
    // Both trailing slashes have to be dropped, or the target would not begin with a single slash.
    args["dataServiceUrl"] = server.url() + "//";
    args["token"] = "tok";
    auto answer = fetch(args);
    ASSERT_TRUE(answer.ok) << answer.text;
    // The answer reorders the envelope's keys and adds the stale pair, which the service did not
    // send.
    EXPECT_EQ(answer.text,
              R"({"type":"task_board","generated_at":"now","data":{"a":1,"b":2},"stale":false,"stale_since":null})");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(requests[0].header("Accept"), "*/*");
  }
}

TEST_P(FetchDataView, RefusedArgumentsSendNothing) {
  ScriptedServer server([](const RecordedRequest&) { return respond(200, kEnvelope); });
  struct Case {
    Json args;
    // True where the arguments cannot be decoded: the framework answers with a plain string before
    // the command runs, so there is no error object to compare.
    bool framework_text;
    Json want;
  };
  // The third row breaks two rules, a missing id and a query with a space; the id is reported, so
  // it is checked first. The plus sign in the fourth row is outside the safe set.
  const Case cases[]{
      {{{"viewType", "task_leads"}, {"taskId", ""}},
       false,
       error_value("invalid_input", "task_leads requires a non-empty task_id")},
      {{{"viewType", "lead_detail"}},
       false,
       error_value("invalid_input", "lead_detail requires a non-empty company_id")},
      {{{"viewType", "task_leads"}, {"query", "a b"}},
       false,
       error_value("invalid_input", "task_leads requires a non-empty task_id")},
      {{{"viewType", "leads_list"}, {"query", "q=a+b"}},
       false,
       error_value("invalid_input", "query contains characters outside the safe set [A-Za-z0-9=&._~-]")},
      {{{"viewType", "no_such_view"}}, true, nullptr},
      {{{"taskId", "x"}}, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Json args = c.args;
    args["dataServiceUrl"] = server.url();
    auto answer = fetch(args);
    ASSERT_FALSE(answer.ok);
    if (c.framework_text) {
      EXPECT_TRUE(answer.value.is_string()) << answer.text;
    } else {
      EXPECT_EQ(answer.value, c.want);
    }
  }
  // Checked once after the loop: the server was not cleared in between, so this covers all rows.
  EXPECT_TRUE(server.requests().empty());
}

// The URL parser would resolve "." and ".." away: ".." as a task id would ask for the leads list.
TEST_P(FetchDataView, DotIdsAreInvalidInputAndSendNothing) {
  ScriptedServer server([](const RecordedRequest&) { return respond(200, kEnvelope); });
  struct Case {
    std::string view;
    std::string id;
    std::optional<std::string> refusal;  // none: sent to the target
    std::string target;
  };
  // Just the two exact dot names are refused; "..." and ".c" are ordinary segments. In "%2E%2E"
  // the percent signs are escaped themselves and become "%252E%252E", so a URL parser sees literal
  // text and not an encoded "..".
  const Case cases[]{
      {"task_leads", ".", "task_leads task_id must not be \".\" or \"..\"", ""},
      {"task_leads", "..", "task_leads task_id must not be \".\" or \"..\"", ""},
      {"lead_detail", ".", "lead_detail company_id must not be \".\" or \"..\"", ""},
      {"lead_detail", "..", "lead_detail company_id must not be \".\" or \"..\"", ""},
      {"task_leads", "...", std::nullopt, "/api/v1/workspace/tasks/.../leads"},
      {"lead_detail", ".c", std::nullopt, "/api/v1/workspace/leads/.c"},
      {"lead_detail", "%2E%2E", std::nullopt, "/api/v1/workspace/leads/%252E%252E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view + " " + c.id);
    server.clear();
    auto answer = fetch({{"dataServiceUrl", server.url()}, {"viewType", c.view}, {"taskId", c.id}});
    if (c.refusal) {
      ASSERT_FALSE(answer.ok) << answer.text;
      EXPECT_EQ(answer.value, error_value("invalid_input", *c.refusal));
      // The log was cleared for this row, so an empty one means that the refusal came before any
      // request.
      EXPECT_TRUE(server.requests().empty());
    } else {
      ASSERT_TRUE(answer.ok) << answer.text;
      ASSERT_EQ(server.requests().size(), 1u);
      EXPECT_EQ(server.requests()[0].target, c.target);
    }
  }
}

TEST_P(FetchDataView, AnswersThatAreNotEnvelopesAreHttpErrors) {
  struct Case {
    Script script;
    std::string kind;
    std::string detail_prefix;
  };
  // Success with an unusable body is an http_error, whether it is not JSON, has an empty type, or
  // is an array instead of an object. For error statuses the kind follows the status: the detail
  // is taken from the body when there is one, otherwise from the status line.
  const Case cases[]{
      {respond(200, ""), "http_error", "response not JSON: "},
      {respond(200, "<html>"), "http_error", "response not JSON: "},
      {respond(200, R"({"type":""})"), "http_error", "malformed EmbedPayload envelope: missing/empty type"},
      {respond(200, R"([{"type":"x"}])"), "http_error", "malformed EmbedPayload envelope: missing/empty type"},
      {respond(401, R"({"detail":"token expired"})"), "unauthorized", "token expired"},
      {respond(503, ""), "upstream", "HTTP 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    ScriptedServer server([&](const RecordedRequest&) { return c.script; });
    auto answer = fetch({{"dataServiceUrl", server.url()}, {"viewType", "mail_status"}});
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["kind"], c.kind);
    // A prefix is enough, since the parser's own message follows it in some rows.
    EXPECT_TRUE(answer.value["detail"].get<std::string>().starts_with(c.detail_prefix)) << answer.text;
  }
}

TEST_P(FetchDataView, TimingReportIsSentOnlyWhenTheTraceIsExactlyOne) {
  struct Case {
    std::optional<std::string> trace;
    int status;
    bool report;
  };
  // Two conditions have to hold, the exact text "1" and a successful fetch. " 1" and "true" do not
  // count, and a 500 gives no report even with the trace on.
  const Case cases[]{
      {"1", 200, true},   {"true", 200, false},       {"0", 200, false},
      {" 1", 200, false}, {std::nullopt, 200, false}, {"1", 500, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace.value_or("unset") + " " + std::to_string(c.status));
    ScriptedServer server([&](const RecordedRequest& r) {
      // The report is answered with 404, yet the fetch must still succeed: a failed report does
      // not reach the caller.
      if (r.target.starts_with("/api/v1/__perf")) return respond(404);
      return respond(c.status, kEnvelope);
    });
    std::map<std::string, std::string, std::less<>> env;
    // An unset trace leaves the key out of the map altogether, which differs from an empty value.
    if (c.trace) env["QUON_PERF_TRACE"] = *c.trace;
    auto answer = fetch({{"dataServiceUrl", server.url()}, {"viewType", "task_board"}, {"token", "t"}}, env);
    EXPECT_EQ(answer.ok, c.status == 200);
    // The report goes out on a task of its own, started before the answer.
    ASSERT_TRUE(settle_commands()) << "the report's task did not end";
    // Read after the commands have settled; earlier, a report still on its way could be missed and
    // the counts would be wrong.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.report ? 2u : 1u);
    if (c.report) {
      // The view request comes first in the log and the report second.
      EXPECT_TRUE(requests[1].target.starts_with("/api/v1/__perf?view=native&pre=")) << requests[1].target;
      EXPECT_NE(requests[1].target.find("&http="), std::string::npos);
      EXPECT_NE(requests[1].target.find("&post="), std::string::npos);
      // The fetch had a token, but the report is sent without it.
      EXPECT_FALSE(requests[1].has_header("Authorization"));
    }
  }
}

// On the loop the exchange costs no hand-over: a view is answered on the thread that asked. A
// large one is parsed on the runtime instead, off the thread that also draws the window.
TEST(FetchDataViewOnLoop, SmallViewsAreAnsweredOnTheLoopAndLargeOnesOffIt) {
  Json rows = Json::array();
  // A Chinese character takes three bytes in UTF-8, so a row with its comma is at most 69 bytes
  // and 4000 rows come to about 274,000 bytes, slightly over the 262,144 the test needs.
  for (int i = 0; i < 4000; ++i) {
    rows.push_back({{"company_id", "c-" + std::to_string(i)}, {"name", "广州示例贸易有限公司 " + std::to_string(i)}});
  }
  const std::string large = Json{{"type", "leads_list"}, {"data", {{"rows", rows}}}}.dump();
  // Guards the premise: if the rows became shorter, the second half would no longer exercise a
  // large view.
  ASSERT_GT(large.size(), 256u * 1024);
  ScriptedServer server(
      [&](const RecordedRequest& r) { return respond(200, r.target.ends_with("/leads") ? large : kEnvelope); });

  auto small =
      testing::call_command_on_loop("fetch_data_view", {{"dataServiceUrl", server.url()}, {"viewType", "task_board"}});
  ASSERT_TRUE(small.ok) << small.text;
  // The helper drives the loop on the calling thread, so an equal id means that the answer did not
  // pass through another thread.
  EXPECT_EQ(small.answered_on, std::this_thread::get_id());

  auto big =
      testing::call_command_on_loop("fetch_data_view", {{"dataServiceUrl", server.url()}, {"viewType", "leads_list"}});
  // The text is cut to 200 bytes so that a failure does not print the whole view.
  ASSERT_TRUE(big.ok) << big.text.substr(0, 200);
  EXPECT_NE(big.answered_on, std::this_thread::get_id());
  // The rows have to survive the move to the other thread unchanged.
  EXPECT_EQ(big.value["data"]["rows"], rows);
}

TEST(RawRequests, BodiesComeBackAsJsonStrings) {
  // One path for each way a body can need treatment: no body, a declared charset other than UTF-8,
  // invalid UTF-8, a redirect, and plain JSON.
  ScriptedServer server([](const RecordedRequest& r) {
    if (r.target == "/api/v1/empty") return respond(204);
    if (r.target == "/api/v1/gbk") return respond(200, "\xC4\xE3", {{"Content-Type", "text/plain; charset=GBK"}});
    if (r.target == "/api/v1/bad-utf8") return respond(200, "a\xFF");
    if (r.target == "/api/v1/moved") return testing::redirect(302, "/api/v1/leads");
    return respond(200, R"({"leads":[1]})", {{"Content-Type", "application/json"}});
  });
  struct Case {
    std::string path;
    Json want;
  };
  // The wanted values are strings, even for JSON: the body is handed over as text and not parsed.
  // GBK text arrives converted to UTF-8, an invalid byte is replaced by U+FFFD, and the 302 is
  // followed, giving the body of its target.
  const Case cases[]{
      {"/api/v1/leads", R"({"leads":[1]})"}, {"/api/v1/empty", ""},
      {"/api/v1/gbk", "\xE4\xBD\xA0"},       {"/api/v1/bad-utf8", "a\xEF\xBF\xBD"},
      {"/api/v1/moved", R"({"leads":[1]})"},
  };
  for (const auto& c : cases) {
    auto answer = call_command("get_data_service_raw", {{"dataServiceUrl", server.url()}, {"path", c.path}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.value, c.want) << c.path;
  }
}

// What the page gets of a raw answer is a JSON string of at most kMaxAnswerText bytes with its
// escapes: a body that would make a longer one is refused before it is copied. A refused write's
// answer reads as lost (the service acted), a refused read's as the service's fault.
TEST(RawRequests, AnswersOverTheLimitWithTheirEscapesAreRefused) {
  // A quote is sent as a backslash and a quote, so this many fill the limit exactly and one more
  // exceeds it.
  const std::size_t quotes = kMaxAnswerText / 2;  // two bytes each in the answer
  ScriptedServer server([&](const RecordedRequest& r) {
    if (r.method == "POST" && r.target != "/api/v1/nul") return respond(204);
    if (r.target == "/api/v1/quotes") return respond(200, std::string(quotes, '"'));
    if (r.target == "/api/v1/quotes-and-one") return respond(200, std::string(quotes + 1, '"'));
    return respond(200, std::string(3 << 20, '\0'));  // 18 MiB as a JSON string
  });
  struct Case {
    std::string command, path;
    // None where the answer must get through; otherwise the kind of the error.
    std::optional<std::string> refused_kind;
  };
  const Case cases[]{
      {"get_data_service_raw", "/api/v1/quotes", std::nullopt},
      {"get_data_service_raw", "/api/v1/quotes-and-one", "http_error"},
      {"get_data_service_raw", "/api/v1/nul", "http_error"},
      {"post_data_service", "/api/v1/nul", "network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.path);
    auto answer = call_command(c.command, {{"dataServiceUrl", server.url()}, {"path", c.path}, {"payload", 1}});
    // The two extra bytes are the quotes around the JSON string.
    EXPECT_LE(answer.text.size(), kMaxAnswerText + 2);
    if (!c.refused_kind) {
      ASSERT_TRUE(answer.ok) << answer.text.substr(0, 200);
      EXPECT_EQ(answer.value, std::string(quotes, '"'));
      continue;
    }
    ASSERT_FALSE(answer.ok);
    // The flag tells a write from a read: the write's error is of kind "network" and its text adds
    // that the write may have taken effect.
    EXPECT_EQ(answer.value, error_value(*c.refused_kind, answer_too_large(*c.refused_kind == "network").detail));
  }
  // The literal texts are compared once here, because the loop above takes its expected detail
  // from the same function.
  EXPECT_EQ(answer_too_large(false).detail, "数据服务的应答超过 16 MiB 上限，已拒收");
  EXPECT_EQ(answer_too_large(true).detail, "数据服务的应答超过 16 MiB 上限，已拒收；写入可能已生效");
}

TEST(RawRequests, SendCommandsCarryMethodJsonBodyAndToken) {
  ScriptedServer server([](const RecordedRequest& r) {
    if (r.method == "POST") return respond(204);
    return respond(200, "{\"ok\":true}");
  });
  struct Case {
    std::string command, method;
    Json payload;
    std::optional<std::string> token;
    std::string body;
    Json answer;
  };
  // The payload's keys are sorted in the body that goes out. A null payload is sent as the four
  // characters "null", and a 204 answer becomes an empty string.
  const Case cases[]{
      {"put_data_service", "PUT", Json{{"b", 1}, {"a", "x"}}, "tok", R"({"a":"x","b":1})", "{\"ok\":true}"},
      {"patch_data_service", "PATCH", Json::array({1, 2}), std::nullopt, "[1,2]", "{\"ok\":true}"},
      {"post_data_service", "POST", nullptr, "", "null", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    server.clear();
    Json args{{"dataServiceUrl", server.url()}, {"path", "/api/v1/leads/1"}, {"payload", c.payload}};
    // Leaving the key out and passing an empty token are different cases: the first sends no
    // Authorization header, the second sends "Bearer " with nothing after it.
    if (c.token) args["token"] = *c.token;
    auto answer = call_command(c.command, args);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.value, c.answer);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].body, c.body);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    if (c.token) {
      EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + *c.token);
    } else {
      EXPECT_FALSE(requests[0].has_header("Authorization"));
    }
  }
  // The payload is required, even though null is a value.
  auto missing = call_command("post_data_service", {{"dataServiceUrl", server.url()}, {"path", "/api/v1/x"}});
  // Here the payload key is absent, whereas the POST row above passed null and was accepted.
  EXPECT_FALSE(missing.ok);
}

TEST(RawRequests, RefusedPathsAndStatusesBecomeErrorValues) {
  ScriptedServer server([](const RecordedRequest& r) {
    if (r.target == "/api/v1/missing") return respond(404, R"({"detail":"no such lead","lead_id":"L1"})");
    return respond(409, "");
  });
  struct Case {
    std::string command;
    std::string path;
    std::string kind;
    std::string detail;
  };
  // The first three rows are refused before sending: "/api/v1" lacks the final slash of the
  // prefix, and a ".." segment is reported with the same text as a forbidden character. The last
  // two reach the server, and the empty 409 body makes the status line the detail.
  const Case cases[]{
      {"get_data_service_raw", "/api/v1", "invalid_input", "data service path must start with /api/v1/"},
      {"put_data_service", "/api/v1/a b", "invalid_input",
       "path contains characters outside the safe set [A-Za-z0-9/=?&%._~-]"},
      {"patch_data_service", "/api/v1/../x", "invalid_input",
       "path contains characters outside the safe set [A-Za-z0-9/=?&%._~-]"},
      {"post_data_service", "/api/v1/missing", "not_found", "no such lead"},
      {"get_data_service_raw", "/api/v1/conflict", "http_error", "HTTP 409 Conflict"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.path);
    auto answer =
        call_command(c.command, {{"dataServiceUrl", server.url()}, {"path", c.path}, {"payload", Json::object()}});
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["kind"], c.kind);
    EXPECT_EQ(answer.value["detail"], c.detail);
  }
  auto requests = server.requests();
  // Five rows but two requests, so the three refused paths sent nothing.
  ASSERT_EQ(requests.size(), 2u);
  auto lead = call_command("post_data_service",
                           {{"dataServiceUrl", server.url()}, {"path", "/api/v1/missing"}, {"payload", 1}});
  // Fields of the service's error body, here lead_id, are carried into the error value next to the
  // detail.
  EXPECT_EQ(lead.value["lead_id"], "L1");
}

// The transport's GET, blocking on the calling thread or driven by its loop.
struct Getter {
  const char* name;
  // Takes the base URL, path, token and timeout. Both drives share the signature, so the tests
  // below run unchanged on either.
  BodyResult (*get)(std::string_view, std::string_view, const std::optional<std::string>&, std::chrono::milliseconds);
};

// Gives the callback form the shape of the blocking one: it starts the request, runs the loop
// until the callback has stored a result, and returns that.
BodyResult get_on_loop(std::string_view base, std::string_view path, const std::optional<std::string>& token,
                       std::chrono::milliseconds timeout) {
  // Has to come before the call to current(), which needs a loop on this thread.
  testing::LoopScope loop;
  std::optional<BodyResult> result;
  data_service_get_on_loop(
      *http_client::LoopClient::current(), base, path, token, [&](BodyResult r) { result = std::move(r); }, timeout);
  // The callback writes to a local variable, so the loop must run here until it has fired.
  EXPECT_TRUE(loop.run_until([&] { return result.has_value(); }));
  // If the loop gave up, an empty error stands in, so that the test fails on its checks instead of
  // reading an empty optional.
  return result.value_or(BodyResult(std::unexpected(records::DataServiceError{})));
}

class Transport : public ::testing::TestWithParam<Getter> {};

INSTANTIATE_TEST_SUITE_P(BothDrives, Transport,
                         ::testing::Values(Getter{"blocking", &data_service_get}, Getter{"loop", &get_on_loop}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Transport, SendAndReadFailuresAreNetworkErrors) {
  ScriptedServer server([](const RecordedRequest& r) {
    // The header is complete but the body ends long before the announced 50 bytes, so the status
    // is known and the detail is not.
    const std::string head404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 50\r\n\r\n{\"detail\":";
    if (r.target == "/api/v1/cut") return Script().write("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{").close();
    if (r.target == "/api/v1/cut404") return Script().write(head404).close();
    if (r.target == "/api/v1/slow-head") return Script().hold();
    if (r.target == "/api/v1/slow-body") return Script().write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\na").hold();
    // Redirects to itself, so following it can end just by the client's limit on redirects.
    if (r.target == "/api/v1/loop") return testing::redirect(307, "/api/v1/loop");
    return respond(200, "fine");
  });
  struct Case {
    std::string base, path;
    std::optional<std::string> token;
    std::string kind;
    std::string detail_prefix;
  };
  // An empty base gives no usable URL and a line break cannot stand in a header value, so these
  // rows fail before sending. Failures before the header carry the client's message, later ones
  // the prefix "response read failed: ". A cut 404 body is the exception: the status is already
  // known and decides the kind.
  const Case cases[]{
      {closed_url(), "/api/v1/x", std::nullopt, "network", ""},
      {"", "/api/v1/x", std::nullopt, "network", ""},
      {server.url(), "/api/v1/x", "a\nb", "network", ""},
      {server.url(), "/api/v1/cut", std::nullopt, "network", "response read failed: "},
      {server.url(), "/api/v1/cut404", std::nullopt, "not_found", "HTTP 404 Not Found"},
      {server.url(), "/api/v1/slow-head", std::nullopt, "network", ""},
      {server.url(), "/api/v1/slow-body", std::nullopt, "network", "response read failed: "},
      {server.url(), "/api/v1/loop", std::nullopt, "network", "too many redirects"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + c.path);
    // The short limit is what ends the two slow rows, whose connections the server holds open.
    auto result = GetParam().get(c.base, c.path, c.token, 400ms);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(json::to_sorted_text(result.error()).find("\"kind\":\"" + c.kind + "\"") != std::string::npos, true)
        << json::to_sorted_text(result.error());
    EXPECT_TRUE(result.error().detail.starts_with(c.detail_prefix)) << result.error().detail;
    // Needed because an empty prefix in the table matches any text, including none.
    EXPECT_FALSE(result.error().detail.empty());
    EXPECT_FALSE(result.error().error_code);
  }
  // The header check stops the request before it leaves.
  for (const auto& r : server.requests()) EXPECT_NE(r.target, "/api/v1/x");
}

// A body over kMaxAnswerText is refused as soon as its length is announced (the rest is never
// waited for), else once that much has arrived; a read is not retried for it.
TEST_P(Transport, BodiesOverTheAnswerLimitAreRefused) {
  // 64 MiB, or 67108864 as the text of the header. The server sends none of it.
  const std::string over = std::to_string(std::size_t{64} << 20);
  ScriptedServer server([&](const RecordedRequest& r) {
    if (r.target == "/api/v1/announced")
      return Script().write("HTTP/1.1 200 OK\r\nContent-Length: " + over + "\r\n\r\n").hold();
    // Without a Content-Length the body ends when the connection closes, so its size shows just as
    // it arrives. One byte over the limit has to be enough.
    return Script()
        .write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
        .write(std::string(kMaxAnswerText + 1, '\0'))
        .close();
  });
  for (const std::string path : {"/api/v1/announced", "/api/v1/streamed"}) {
    SCOPED_TRACE(path);
    // A client that waited for the announced body would run into this limit and report a timeout,
    // not the error expected below.
    auto result = GetParam().get(server.url(), path, std::nullopt, 30s);
    ASSERT_FALSE(result.has_value());
    // False because this is a read: the text must not speak of a write that may have taken effect.
    EXPECT_EQ(result.error(), answer_too_large(false));
  }
}

TEST_P(Transport, AnEmptyTokenStillSendsTheBearerHeader) {
  ScriptedServer server([](const RecordedRequest&) { return respond(200); });
  // An optional that holds an empty string is not the same as none, for which no header is sent.
  ASSERT_TRUE(GetParam().get(server.url(), "/api/v1/x", std::string(), kGetTimeout).has_value());
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer ");
}

TEST(CronExecutions, RequestsTheRunsOfOneJob) {
  ScriptedServer server([](const RecordedRequest&) { return respond(200, R"({"executions":[],"total":0})"); });
  auto answer = call_command(
      "fetch_cron_executions",
      {{"dataServiceUrl", server.url()}, {"jobId", "job 1"}, {"limit", 20}, {"offset", 0}, {"token", "t"}});
  ASSERT_TRUE(answer.ok) << answer.text;
  // The body comes back as text, as with the raw commands.
  EXPECT_EQ(answer.value, R"({"executions":[],"total":0})");
  // The space in the job id is escaped, and the three parameters keep this order.
  EXPECT_EQ(server.requests().at(0).target, "/api/data/cron_executions?job_id=job%201&limit=20&offset=0");

  // Both numbers are required and have to be whole, not negative and within 32 bits: 4294967296 is
  // 2 to the power of 32, one more than fits. A number given as a string is not converted.
  const Json refused[]{
      {{"jobId", ""}, {"limit", 1}, {"offset", 0}},           {{"jobId", "j"}, {"offset", 0}},
      {{"jobId", "j"}, {"limit", -1}, {"offset", 0}},         {{"jobId", "j"}, {"limit", 1.5}, {"offset", 0}},
      {{"jobId", "j"}, {"limit", 4294967296}, {"offset", 0}}, {{"jobId", "j"}, {"limit", "20"}, {"offset", 0}},
  };
  for (Json args : refused) {
    args["dataServiceUrl"] = server.url();
    EXPECT_FALSE(call_command("fetch_cron_executions", args).ok) << args.dump();
  }
  // Still the one request of the first call, so the refused ones sent nothing.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(LoginDataService, AnswersBecomeTokensOrEnglishErrors) {
  struct Case {
    const char* label;
    Script script;
    bool ok;
    Json want;
  };
  // Token and expiry have to be present as strings, but may be empty. The token is checked first,
  // so an answer with neither names the token. Other keys such as "x" are dropped. A 204 counts as
  // success with both values empty, and its script sends neither a length nor a body, so a client
  // that waited for one would hang.
  const Case cases[]{
      {"token and expiry", respond(200, R"({"token":"abc","expires_at":"2030-01-01T00:00:00Z","x":1})"), true,
       Json{{"token", "abc"}, {"expires_at", "2030-01-01T00:00:00Z"}}},
      {"empty token accepted", respond(200, R"({"token":"","expires_at":""})"), true,
       Json{{"token", ""}, {"expires_at", ""}}},
      {"204 without reading a body", Script().write("HTTP/1.1 204 No Content\r\n\r\n"), true,
       Json{{"token", ""}, {"expires_at", ""}}},
      {"no expiry", respond(200, R"({"token":"abc"})"), false, "login response missing expires_at"},
      {"neither", respond(200, R"({})"), false, "login response missing token"},
      {"token not text", respond(200, R"({"token":1,"expires_at":"x"})"), false, "login response missing token"},
      {"302 is not followed", testing::redirect(302, "/elsewhere"), false, "login failed: HTTP 302 Found"},
      {"401 with detail", respond(401, R"({"detail":"bad password"})"), false, "login failed: bad password"},
      {"500 with detail message", respond(500, R"({"detail":{"message":"db down"}})"), false, "login failed: db down"},
      {"401 without body", respond(401), false, "login failed: HTTP 401 Unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer server([&](const RecordedRequest&) { return c.script; });
    // The trailing slash of the base and the quote in the user name test the joining of the URL
    // and the escaping in the body.
    auto answer = call_command("login_data_service",
                               {{"dataServiceUrl", server.url() + "/"}, {"username", "u\"1"}, {"password", "p w"}});
    EXPECT_EQ(answer.ok, c.ok) << answer.text;
    EXPECT_EQ(answer.value, c.want);
    auto requests = server.requests();
    // One request also in the 302 row, which proves that the redirect was not followed and the
    // password not sent on.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/auth/login");
    // The keys are sorted, so the password comes first, and the quote is escaped.
    EXPECT_EQ(requests[0].body, R"({"password":"p w","username":"u\"1"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(requests[0].has_header("Authorization"));
  }
}

TEST(LoginDataService, BrokenAnswersAndUnreachableServices) {
  ScriptedServer server([](const RecordedRequest&) {
    return Script().write("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"token\"").close();
  });
  auto cut =
      call_command("login_data_service", {{"dataServiceUrl", server.url()}, {"username", "u"}, {"password", "p"}});
  // The prefixes name the stage that failed: this one means that the header had arrived and the
  // body broke off.
  EXPECT_TRUE(cut.value.get<std::string>().starts_with("login response read failed: ")) << cut.text;

  ScriptedServer html([](const RecordedRequest&) { return respond(200, "<html>"); });
  auto not_json =
      call_command("login_data_service", {{"dataServiceUrl", html.url()}, {"username", "u"}, {"password", "p"}});
  EXPECT_EQ(not_json.value, "login response not JSON: expected value at line 1 column 1");

  auto down =
      call_command("login_data_service", {{"dataServiceUrl", closed_url()}, {"username", "u"}, {"password", "p"}});
  EXPECT_TRUE(down.value.get<std::string>().starts_with("login request failed: ")) << down.text;

  ScriptedServer silent([](const RecordedRequest&) { return Script().hold(); });
  // Called directly and not through the router, to pass a timeout short enough for a test.
  auto timed_out = login_data_service(silent.url(), "u", "p", 300ms);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_TRUE(timed_out.error().starts_with("login request failed: ")) << timed_out.error();
}

TEST(ProbeDataService, EveryOutcomeIsAResult) {
  struct Case {
    const char* label;
    Script script;
    Json want;
  };
  // All five keys are present in every result, with null for what is unknown.
  auto result = [](bool healthy, Json version, Json service, Json min, Json error) {
    return Json{
        {"healthy", healthy}, {"version", version}, {"service", service}, {"minClientVersion", min}, {"error", error}};
  };
  // Healthy means a status of exactly "ok": "OK" is reported as unhealthy, though version and
  // minimum client version are still passed on. After a 503 the body is not used, so its "ok" has
  // no effect and the other fields stay null. The empty Json in the last row marks a result of
  // which just the healthy flag is checked.
  const Case cases[]{
      {"healthy", respond(200, R"({"status":"ok","version":"2.0","service":"ds","min_client_version":"0.5.0"})"),
       result(true, "2.0", "ds", "0.5.0", nullptr)},
      {"upper-case OK", respond(200, R"({"status":"OK","version":"2.0","min_client_version":"0.5.0"})"),
       result(false, "2.0", nullptr, "0.5.0", "service status: OK")},
      {"no status", respond(200, R"({"version":"2.0"})"),
       result(false, "2.0", nullptr, nullptr, "service status: missing")},
      {"503", respond(503, R"({"status":"ok"})"),
       result(false, nullptr, nullptr, nullptr, "HTTP 503 Service Unavailable")},
      {"not JSON", respond(200, "up"),
       result(false, nullptr, nullptr, nullptr, "health response not JSON: expected value at line 1 column 1")},
      {"redirect followed", testing::redirect(302, "/health2"), Json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer server([&](const RecordedRequest& r) {
      if (r.target == "/health2") return respond(200, R"({"status":"ok"})");
      return c.script;
    });
    auto answer = call_command("probe_data_service", {{"dataServiceUrl", server.url()}});
    // The command succeeds whatever the service does; trouble is described inside the value.
    ASSERT_TRUE(answer.ok);
    if (c.want.is_null()) {
      EXPECT_EQ(answer.value["healthy"], true);
    } else {
      EXPECT_EQ(answer.value, c.want);
    }
    // In the redirect row too, the first request goes to /health; the second one is not checked
    // here.
    EXPECT_EQ(server.requests().at(0).target, "/health");
    EXPECT_FALSE(server.requests().at(0).has_header("Authorization"));
  }
}

TEST(ProbeDataService, UnreachableAndBrokenServicesAreUnhealthy) {
  auto down = call_command("probe_data_service", {{"dataServiceUrl", closed_url()}});
  ASSERT_TRUE(down.ok);
  EXPECT_EQ(down.value["healthy"], false);
  EXPECT_FALSE(down.value["error"].get<std::string>().empty());
  EXPECT_TRUE(down.value["version"].is_null());

  // The connection is reset after one of 40 announced bytes, so the status is fine and the failure
  // falls in the reading of the body.
  ScriptedServer cut(
      [](const RecordedRequest&) { return Script().write("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{").reset(); });
  auto broken = call_command("probe_data_service", {{"dataServiceUrl", cut.url()}});
  EXPECT_TRUE(broken.value["error"].get<std::string>().starts_with("health response read failed: ")) << broken.text;

  ScriptedServer silent([](const RecordedRequest&) { return Script().hold(); });
  // The direct call allows a short timeout here as well. The result is a plain record and not an
  // error, so a timeout has to appear as unhealthy with a text.
  auto timed_out = probe_data_service(silent.url(), 300ms);
  EXPECT_FALSE(timed_out.healthy);
  EXPECT_TRUE(timed_out.error && !timed_out.error->empty());
}

}  // namespace
}  // namespace quon::data_service
