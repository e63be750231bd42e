// The gateway commands driven through the router against a scripted gateway.

#include <gtest/gtest.h>

#include "call_command.hpp"
#include "gateway/gateway_access.hpp"
#include "gateway/gateway_reads.hpp"
#include "scripted_server.hpp"

namespace quon::gateway {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::call_command;
using testing::closed_url;
using testing::RecordedRequest;
using testing::respond;
using testing::Script;
using testing::ScriptedServer;

// Runs six calls under four modes. A null profile adds no query member, while "a b" becomes
// profile=a%20b. An explicit limit of 0 is sent as 0 and not replaced by the default 500.
TEST(GatewayReads, EachCommandRequestsItsPathWithTheModeHeader) {
  ScriptedServer server([](const RecordedRequest&) { return respond(200, R"({"sessions":[]})"); });
  struct Case {
    std::string command;
    Json args;
    std::string target;
  };
  const Case cases[]{
      {"fetch_sessions", {{"profile", nullptr}}, "/api/sessions?limit=100&order=recent&archived=exclude"},
      {"fetch_sessions", {{"profile", "a b"}}, "/api/sessions?limit=100&order=recent&archived=exclude&profile=a%20b"},
      {"fetch_session_search", {{"q", "\xE5\xAE\xA2 & ="}}, "/api/sessions/search?q=%E5%AE%A2%20%26%20%3D&limit=50"},
      {"fetch_session_messages", {{"sessionId", "s-1"}}, "/api/sessions/s-1/messages?limit=500&offset=0&order=latest"},
      {"fetch_session_messages",
       {{"sessionId", "s-1"}, {"limit", 0}, {"offset", 20}, {"profile", "p"}},
       "/api/sessions/s-1/messages?limit=0&offset=20&order=latest&profile=p"},
      {"fetch_cron_jobs", Json::object(), "/api/cron/jobs"},
  };
  // "Gated" and the empty mode stand beside "local" to pin that the comparison is exact: only
  // "gated" selects the bearer header.
  for (const std::string mode : {"gated", "local", "Gated", ""}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.command + " " + mode);
      // The server outlives the loops, so its record is emptied to make the count of one below
      // belong to this call.
      server.clear();
      Json args = c.args;
      // Trailing slashes must be trimmed from the gateway URL; otherwise the recorded target would
      // begin with several slashes and differ from c.target.
      args["gatewayUrl"] = server.url() + "///";
      args["sessionToken"] = "tok";
      args["mode"] = mode;
      auto answer = call_command(c.command, args);
      ASSERT_TRUE(answer.ok) << answer.text;
      // The answer is the body as one JSON string, not a parsed object, so the page receives the
      // gateway's text unchanged.
      EXPECT_EQ(answer.value, R"({"sessions":[]})");
      auto requests = server.requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].target, c.target);
      if (mode == "gated") {
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
        // Each mode sends its own header and leaves the other out, so the token travels once.
        EXPECT_FALSE(requests[0].has_header("X-Korvel-Session-Token"));
      } else {
        EXPECT_EQ(requests[0].header("X-Korvel-Session-Token"), "tok");
        EXPECT_FALSE(requests[0].has_header("Authorization"));
      }
    }
  }
}

// The three texts separate a refused status ("failed: HTTP ..."), a body that broke off ("response
// read failed") and a request that got no answer ("HTTP GET failed"). The status text repeats the
// path with its query but not the gateway's host. A token with a line break and an empty gateway
// URL belong to the third kind, because no request can be formed from them.
TEST(GatewayReads, FailuresBecomeTheirThreeTexts) {
  ScriptedServer server([](const RecordedRequest& r) {
    if (r.target == "/api/cron/jobs") return respond(404, "<html>");
    if (r.target.starts_with("/api/sessions/search")) return respond(599, "");
    // Nine bytes are announced and one is sent before the reset, so the status arrives as 200 and
    // the failure can only come from reading the body.
    if (r.target.starts_with("/api/sessions/cut")) {
      return Script().write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n[").reset();
    }
    return respond(401, "");
  });
  struct Case {
    std::string command;
    Json args;
    std::string want_prefix;
  };
  const Case cases[]{
      {"fetch_cron_jobs", Json::object(), "korvel /api/cron/jobs failed: HTTP 404 Not Found"},
      {"fetch_sessions", Json::object(),
       "korvel /api/sessions?limit=100&order=recent&archived=exclude failed: HTTP 401 Unauthorized"},
      {"fetch_session_search",
       {{"q", ""}},
       "korvel /api/sessions/search?q=&limit=50 failed: HTTP 599 <unknown status code>"},
      {"fetch_session_messages", {{"sessionId", "cut"}}, "korvel response read failed: "},
      {"fetch_cron_jobs", {{"sessionToken", "a\nb"}}, "korvel HTTP GET failed: "},
      {"fetch_cron_jobs", {{"gatewayUrl", ""}}, "korvel HTTP GET failed: "},
      {"fetch_cron_jobs", {{"gatewayUrl", closed_url()}}, "korvel HTTP GET failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    Json args{{"gatewayUrl", server.url()}, {"sessionToken", "t"}, {"mode", "gated"}};
    // A case's own arguments overwrite the working defaults, so a case such as an empty gatewayUrl
    // changes just that one thing.
    for (const auto& [k, v] : c.args.items()) args[k] = v;
    auto answer = call_command(c.command, args);
    ASSERT_FALSE(answer.ok);
    // Only the start is compared, since the transport's own wording follows the prefix in some
    // cases.
    EXPECT_TRUE(answer.value.get<std::string>().starts_with(c.want_prefix)) << answer.text;
  }
}

// Covers missing arguments (mode, q), null or numeric ones where text is needed, and limits or
// offsets that are negative or fractional. They are refused while the arguments are read, before a
// connection matters.
TEST(GatewayReads, ArgumentsOfTheWrongTypeSendNothing) {
  ScriptedServer server([](const RecordedRequest&) { return respond(200, "[]"); });
  const std::pair<std::string, Json> cases[]{
      {"fetch_sessions", {{"sessionToken", "t"}}},
      {"fetch_sessions", {{"sessionToken", nullptr}, {"mode", "m"}}},
      {"fetch_sessions", {{"sessionToken", "t"}, {"mode", 1}}},
      {"fetch_session_search", {{"sessionToken", "t"}, {"mode", "m"}}},
      {"fetch_session_messages", {{"sessionToken", "t"}, {"mode", "m"}, {"sessionId", "s"}, {"limit", -1}}},
      {"fetch_session_messages", {{"sessionToken", "t"}, {"mode", "m"}, {"sessionId", "s"}, {"offset", 1.5}}},
      {"fetch_session_messages", {{"sessionToken", "t"}, {"mode", "m"}, {"sessionId", "s"}, {"profile", 3}}},
      {"fetch_cron_jobs", {{"sessionToken", "t"}}},
  };
  // The pair is taken by value because the gateway URL is added to its arguments. With a working
  // URL in each case, the refusal has to come from the other arguments.
  for (auto [command, args] : cases) {
    args["gatewayUrl"] = server.url();
    auto answer = call_command(command, args);
    EXPECT_FALSE(answer.ok) << command << " " << args.dump();
  }
  // Checked once after the loop: a single request from one of the cases would be enough to fail
  // here.
  EXPECT_TRUE(server.requests().empty());
}

// The URL parser would resolve "." and ".." away: ".." would ask for /api/messages.
TEST(GatewayReads, DotSessionIdsSendNothing) {
  ScriptedServer server([](const RecordedRequest&) { return respond(200, "[]"); });
  // Only the two exact dot segments are special in a URL path. "..." and ".s" are ordinary names
  // and must still go out unchanged.
  const std::pair<std::string, bool> cases[]{{".", false}, {"..", false}, {"...", true}, {".s", true}};
  for (const auto& [session_id, sent] : cases) {
    SCOPED_TRACE(session_id);
    server.clear();
    auto answer = call_command(
        "fetch_session_messages",
        {{"gatewayUrl", server.url()}, {"sessionToken", "t"}, {"mode", "loopback"}, {"sessionId", session_id}});
    EXPECT_EQ(answer.ok, sent) << answer.text;
    if (sent) {
      ASSERT_EQ(server.requests().size(), 1u);
      EXPECT_EQ(server.requests()[0].target,
                "/api/sessions/" + session_id + "/messages?limit=500&offset=0&order=latest");
    } else {
      // The refusal is an error answer with its own text, so the caller can tell it from a gateway
      // failure.
      EXPECT_EQ(answer.value, "korvel session id must not be \".\" or \"..\"");
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

TEST(GatewayReads, TheSessionTokenDoesNotFollowARedirectToAnotherOrigin) {
  // Declared before the gateway because the gateway's handler reads its URL by reference; it is
  // also destroyed after it.
  ScriptedServer elsewhere([](const RecordedRequest&) { return respond(200, "[]"); });
  ScriptedServer gateway([&](const RecordedRequest&) { return testing::redirect(302, elsewhere.url() + "/jobs"); });
  for (const std::string mode : {"gated", "local"}) {
    auto answer =
        call_command("fetch_cron_jobs", {{"gatewayUrl", gateway.url()}, {"sessionToken", "secret"}, {"mode", mode}});
    ASSERT_TRUE(answer.ok) << answer.text;
    // The redirect itself is followed and its answer returned; what must stay behind is the token.
    EXPECT_EQ(answer.value, "[]");
  }
  auto requests = elsewhere.requests();
  // One request per mode, so both the bearer header and the session token header are checked for
  // being dropped.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_FALSE(r.has_header("Authorization"));
    EXPECT_FALSE(r.has_header("X-Korvel-Session-Token"));
  }
}

TEST(GatewayReads, AGatewayThatNeverAnswersTimesOut) {
  ScriptedServer silent([](const RecordedRequest&) { return Script().hold(); });
  // Called directly rather than through the router so that a time-out of 300ms can be given.
  auto result = korvel_get(silent.url(), "/api/cron/jobs", "t", "gated", 300ms);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("korvel HTTP GET failed: ")) << result.error();
}

// A read command does not judge the body: an empty text and one that is not JSON are both
// successes. The only change made is decoding by the declared charset, as with the GBK bytes C4
// E3, which come out as the UTF-8 bytes E4 BD A0. Splitting the answer over several writes must
// make no difference.
TEST(GatewayReads, BodiesAreAnsweredUnreadAndDecoded) {
  struct Case {
    Script script;
    std::string want;
  };
  const Case cases[]{
      {respond(200, ""), ""},
      {respond(200, "not json"), "not json"},
      {respond(200, "\xC4\xE3", {{"Content-Type", "application/json; charset=gbk"}}), "\xE4\xBD\xA0"},
      {Script().write_split(testing::http_response(200, "abcdef"), {20, 41, 42}), "abcdef"},
  };
  for (const auto& c : cases) {
    ScriptedServer server([&](const RecordedRequest&) { return c.script; });
    auto answer = call_command("fetch_cron_jobs", {{"gatewayUrl", server.url()}, {"sessionToken", "t"}, {"mode", "x"}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.value, c.want);
  }
}

// A gateway whose provider list and log-in answer are scripted per case.
struct LoginCase {
  const char* label;
  Script providers;
  Script login;
  bool ok;
  // Holds an object with the token on success and the error text on failure. An empty text marks
  // the case whose message ends in transport wording, where only the prefix is compared.
  Json want;
  std::string want_provider;  // in the log-in body; empty when no log-in is expected
};

// A log-in is two requests in a fixed order: the provider list, then the password sent with the
// chosen provider's name. The token is taken from the cookie of a 200 answer only; a 302 that
// carries the same cookie is still a failure, and neither it nor the 303 is followed.
TEST(LoginPassword, ProvidersThenPasswordThenCookie) {
  // The first provider does not support passwords, so the choice must move on to "pw".
  const std::string two =
      R"({"providers":[{"name":"sso","supports_password":false},{"name":"pw","supports_password":true}]})";
  // An empty name still counts as a found provider. Cases using this list therefore expect
  // "provider":"" in the body even though a log-in is sent.
  const std::string one = R"({"providers":[{"name":"","supports_password":true}]})";
  // Builds a 200 answer with one Set-Cookie header per text, in the given order, so that
  // precedence between cookies can be tested.
  auto ok_with = [](std::initializer_list<std::string> cookies) {
    testing::HeaderList headers;
    for (const auto& c : cookies) headers.emplace_back("Set-Cookie", c);
    return respond(200, "{}", headers);
  };
  const LoginCase cases[]{
      {"second provider and secure cookie", respond(200, two),
       ok_with({"korvel_session_at=A; Path=/", "__Secure-korvel_session_at=B; Secure"}), true, Json{{"token", "B"}},
       "pw"},
      {"empty provider name", respond(200, one), ok_with({"korvel_session_at=tok"}), true, Json{{"token", "tok"}}, ""},
      {"no cookie", respond(200, one), respond(200, "{}"), false, "login succeeded but no access_token cookie found",
       ""},
      {"cookie with a byte above 0x7E", respond(200, one), ok_with({"korvel_session_at=caf\xC3\xA9"}), false,
       "login succeeded but no access_token cookie found", ""},
      {"302 with the cookie", respond(200, one),
       respond(302, "", {{"Location", "/"}, {"Set-Cookie", "korvel_session_at=x"}}), false,
       "login failed: HTTP 302 Found", ""},
      {"303", respond(200, one), testing::redirect(303, "/"), false, "login failed: HTTP 303 See Other", ""},
      {"401", respond(200, one), respond(401), false, "invalid credentials", ""},
      {"404", respond(200, one), respond(404), false, "unknown provider", ""},
      {"429", respond(200, one), respond(429), false, "too many login attempts, try later", ""},
      {"503", respond(200, one), respond(503), false, "gateway provider unreachable", ""},
      {"500", respond(200, one), respond(500), false, "login failed: HTTP 500 Internal Server Error", ""},
      {"log-in connection reset", respond(200, one), Script().reset(), false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer server(
        [&](const RecordedRequest& r) { return r.target == "/api/auth/providers" ? c.providers : c.login; });
    auto answer =
        call_command("login_password", {{"gatewayUrl", server.url() + "/"}, {"username", "ann"}, {"password", "p\"w"}});
    EXPECT_EQ(answer.ok, c.ok) << answer.text;
    if (c.want.is_string() && c.want.get<std::string>().empty()) {
      EXPECT_TRUE(answer.value.get<std::string>().starts_with("login request failed: ")) << answer.text;
    } else {
      EXPECT_EQ(answer.value, c.want);
    }
    auto requests = server.requests();
    // Two requests also when the log-in fails or its connection is reset: a password is never sent
    // a second time, nor is a redirect followed.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/auth/providers");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/auth/password-login");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    // Compared as exact text: the members are in sorted order and the quote in the password p"w is
    // escaped.
    EXPECT_EQ(requests[1].body,
              R"({"next":"","password":"p\"w","provider":")" + c.want_provider + R"(","username":"ann"})");
  }
}

// Without a usable provider the password must not leave the machine. A body that is cut off is
// reported as not JSON, the same as HTML, and a supports_password of 1 does not count because only
// the boolean true does.
TEST(LoginPassword, AFailedProviderRequestStopsBeforeTheLogIn) {
  struct Case {
    const char* label;
    Script providers;
    std::string want_prefix;
  };
  const Case cases[]{
      {"302 is not followed", testing::redirect(302, "/elsewhere"), "failed to fetch providers: HTTP 302 Found"},
      {"500", respond(500), "failed to fetch providers: HTTP 500 Internal Server Error"},
      {"not JSON", respond(200, "<html>"), "providers response not JSON: "},
      {"cut body", Script().write("HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n{").close(),
       "providers response not JSON: "},
      {"no password provider", respond(200, R"({"providers":[{"name":"a","supports_password":1}]})"),
       "no password provider configured on gateway"},
      {"no providers", respond(200, "{}"), "no password provider configured on gateway"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The same script answers whatever is asked, so the request count below is what proves that no
    // log-in was tried.
    ScriptedServer server([&](const RecordedRequest&) { return c.providers; });
    auto answer = call_command("login_password", {{"gatewayUrl", server.url()}, {"username", "u"}, {"password", "p"}});
    ASSERT_FALSE(answer.ok);
    EXPECT_TRUE(answer.value.get<std::string>().starts_with(c.want_prefix)) << answer.text;
    EXPECT_EQ(server.requests().size(), 1u);
  }
  // With nothing answering, the prefix is the same as for a bad status, but no "HTTP ..." is
  // promised after it.
  auto down = call_command("login_password", {{"gatewayUrl", closed_url()}, {"username", "u"}, {"password", "p"}});
  EXPECT_TRUE(down.value.get<std::string>().starts_with("failed to fetch providers: ")) << down.text;
}

// A ticket counts only when it is a non-empty string inside an object; 5, "" and a bare array are
// treated like a missing one. The status is judged before the body, so a 401 that carries a ticket
// is still a failure.
TEST(MintWsTicket, TicketsComeFromANonEmptyTextOnly) {
  struct Case {
    const char* label;
    Script script;
    bool ok;
    std::string want_prefix;
  };
  const Case cases[]{
      {"ticket", respond(200, R"({"ticket":"tk-1"})"), true, ""},
      {"empty ticket", respond(200, R"({"ticket":""})"), false, "no ticket in ws-ticket response"},
      {"number ticket", respond(200, R"({"ticket":5})"), false, "no ticket in ws-ticket response"},
      {"no ticket", respond(200, R"({})"), false, "no ticket in ws-ticket response"},
      {"array", respond(200, R"(["tk"])"), false, "no ticket in ws-ticket response"},
      {"401", respond(401, R"({"ticket":"x"})"), false, "ws-ticket failed: HTTP 401 Unauthorized"},
      {"307 is not followed", testing::redirect(307, "/x"), false, "ws-ticket failed: HTTP 307 Temporary Redirect"},
      {"not JSON", respond(200, "ok"), false, "ws-ticket response not JSON: "},
      {"reset", Script().reset(), false, "ws-ticket request failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer server([&](const RecordedRequest&) { return c.script; });
    auto answer = call_command("mint_ws_ticket", {{"gatewayUrl", server.url() + "/"}, {"accessToken", "acc"}});
    EXPECT_EQ(answer.ok, c.ok) << answer.text;
    if (c.ok) {
      // The command answers with an object holding the ticket, not with the bare text.
      EXPECT_EQ(answer.value, (Json{{"ticket", "tk-1"}}));
    } else {
      EXPECT_TRUE(answer.value.get<std::string>().starts_with(c.want_prefix)) << answer.text;
    }
    auto requests = server.requests();
    // Holds for the failures too: a reset is not retried and the 307 is not followed, which would
    // have repeated the POST.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/auth/ws-ticket");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer acc");
    EXPECT_EQ(requests[0].body, "");
    // libcurl can add a form Content-Type to a POST of its own accord; this request has no body
    // and must not claim one.
    EXPECT_FALSE(requests[0].has_header("Content-Type"));
  }
}

// A probe never fails as a command; an unreachable gateway is described by the result. Any HTTP
// answer makes it reachable, even a 404 with HTML, and authRequired needs the boolean true, so
// "yes" gives false. The status member is itself a text: the body's JSON written back with sorted
// members, where 1.50 becomes 1.5 and 18446744073709551615 keeps all its digits.
TEST(ProbeGateway, EveryOutcomeIsAResult) {
  struct Case {
    const char* label;
    Script script;
    std::string want;
  };
  const Case cases[]{
      {"auth required, members sorted", respond(200, R"({"version": "1.0", "auth_required": true})"),
       R"({"reachable":true,"authRequired":true,"status":"{\"auth_required\":true,\"version\":\"1.0\"}"})"},
      {"401 counts like 200", respond(401, R"({"auth_required":"yes"})"),
       R"({"reachable":true,"authRequired":false,"status":"{\"auth_required\":\"yes\"}"})"},
      {"numbers and text written back", respond(200, R"({"n":1.50,"big":18446744073709551615,"s":"\u00e9\u0001"})"),
       R"({"reachable":true,"authRequired":false,"status":"{\"big\":18446744073709551615,\"n\":1.5,\"s\":\"é\\u0001\"}"})"},
      {"404 HTML", respond(404, "<html></html>"),
       R"({"reachable":true,"authRequired":false,"status":"response not JSON: expected value at line 1 column 1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer server([&](const RecordedRequest&) { return c.script; });
    auto answer = call_command("probe_gateway", {{"gatewayUrl", server.url() + "//"}});
    ASSERT_TRUE(answer.ok);
    // The raw answer text is compared, not the parsed value, so member order and escaping are
    // pinned as well.
    EXPECT_EQ(answer.text, c.want);
    EXPECT_EQ(server.requests().at(0).target, "/api/status");
  }
  auto down = call_command("probe_gateway", {{"gatewayUrl", closed_url()}});
  ASSERT_TRUE(down.ok);
  // For a gateway that cannot be reached only the presence of a status text is required, since its
  // words come from the transport.
  EXPECT_EQ(down.value["reachable"], false);
  EXPECT_EQ(down.value["authRequired"], false);
  EXPECT_FALSE(down.value["status"].get<std::string>().empty());

  ScriptedServer silent([](const RecordedRequest&) { return Script().hold(); });
  // The direct call takes a short time-out; a gateway that accepts the request and stays silent
  // counts as unreachable.
  auto timed_out = probe_gateway(silent.url(), 300ms);
  EXPECT_FALSE(timed_out.reachable);
}

}  // namespace
}  // namespace quon::gateway
