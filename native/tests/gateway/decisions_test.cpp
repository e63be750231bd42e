/*
 * Checks the gateway's decisions as plain functions, with no server or network: which header
 * carries the token, how request paths are built, which provider is chosen, how a refusal is
 * worded and which cookie holds the session. The cookie choice has two steps: set_cookie_values
 * picks usable texts out of the headers, and find_session_cookie searches such texts for the
 * token. The cases are independent tables of input and expected result.
 */
#include <gtest/gtest.h>

#include "gateway/gateway_access.hpp"
#include "gateway/gateway_reads.hpp"
#include "json/text_reader.hpp"

namespace quon::gateway {
namespace {

// An unknown or differently cased mode falls to the session token header rather than to an error.
// An empty token still yields a header, with "Bearer " or nothing as its value.
TEST(GatewayAuth, OnlyTheExactGatedModeSendsABearerToken) {
  struct Case {
    std::string mode, token;
    http_client::Header want;
  };
  const Case cases[]{
      {"gated", "t1", {"Authorization", "Bearer t1"}},   {"gated", "", {"Authorization", "Bearer "}},
      {"Gated", "t1", {"X-Korvel-Session-Token", "t1"}}, {"local", "t1", {"X-Korvel-Session-Token", "t1"}},
      {"", "", {"X-Korvel-Session-Token", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(gateway_auth_header(c.mode, c.token), c.want) << c.mode;
}

// An absent and an empty profile are the same: the member is left out. Values are encoded byte by
// byte, so a three-byte UTF-8 character becomes three %XX groups.
TEST(GatewayPaths, QueriesCarryEncodedValuesAndTheProfileLast) {
  const std::optional<std::string> none;
  EXPECT_EQ(sessions_path(none), "/api/sessions?limit=100&order=recent&archived=exclude");
  EXPECT_EQ(sessions_path(""), "/api/sessions?limit=100&order=recent&archived=exclude");
  EXPECT_EQ(sessions_path("my profile"), "/api/sessions?limit=100&order=recent&archived=exclude&profile=my%20profile");
  EXPECT_EQ(session_search_path("", none), "/api/sessions/search?q=&limit=50");
  EXPECT_EQ(session_search_path("a&b=c", "p"), "/api/sessions/search?q=a%26b%3Dc&limit=50&profile=p");
  EXPECT_EQ(session_search_path("\xE5\xAE\xA2\xE6\x88\xB7", none),
            "/api/sessions/search?q=%E5%AE%A2%E6%88%B7&limit=50");
  // A missing limit means 500, while the 0 in the next call is a real value and is kept.
  EXPECT_EQ(session_messages_path("s-1", none, std::nullopt, 0),
            "/api/sessions/s-1/messages?limit=500&offset=0&order=latest");
  EXPECT_EQ(session_messages_path("s-1", "p", 0u, 20),
            "/api/sessions/s-1/messages?limit=0&offset=20&order=latest&profile=p");
  // Slash, question mark and hash in the id must be encoded, or they would end the path segment
  // early; % becomes %25. Both numbers are the largest 32-bit unsigned value and must not wrap.
  EXPECT_EQ(session_messages_path("a/b?c#d e%", none, 4294967295u, 4294967295u),
            "/api/sessions/a%2Fb%3Fc%23d%20e%25/messages?limit=4294967295&offset=4294967295&order=latest");
}

// An element needs both a string name and the boolean true. Unfit ones are passed over, not
// treated as errors: in ["x", {name 5}, {name "d"}] the answer is "d". An empty name is a valid
// result and differs from finding none.
TEST(PasswordProvider, TheFirstElementWithBooleanTrueWins) {
  struct Case {
    std::string document;
    std::optional<std::string> want;
  };
  const Case cases[]{
      {R"({"providers":[{"name":"a","supports_password":false},{"name":"b","supports_password":true}]})", "b"},
      {R"({"providers":[{"name":"a","supports_password":"true"},{"name":"b","supports_password":1}]})", std::nullopt},
      {R"({"providers":[{"name":"","supports_password":true}]})", ""},
      {R"({"providers":[{"supports_password":true},{"name":"c","supports_password":true}]})", "c"},
      {R"({"providers":["x",{"name":5,"supports_password":true},{"name":"d","supports_password":true}]})", "d"},
      {R"({"providers":[]})", std::nullopt},
      {R"({"providers":{"name":"a","supports_password":true}})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([{"name":"a","supports_password":true}])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(password_provider(json::parse_json(c.document).value()), c.want) << c.document;
}

TEST(LoginErrorText, KnownRefusalsHaveTheirOwnWords) {
  EXPECT_EQ(login_error_text(401), "invalid credentials");
  EXPECT_EQ(login_error_text(404), "unknown provider");
  EXPECT_EQ(login_error_text(429), "too many login attempts, try later");
  EXPECT_EQ(login_error_text(503), "gateway provider unreachable");
  EXPECT_EQ(login_error_text(302), "login failed: HTTP 302 Found");
  EXPECT_EQ(login_error_text(303), "login failed: HTTP 303 See Other");
  EXPECT_EQ(login_error_text(500), "login failed: HTTP 500 Internal Server Error");
  // 599 has no standard reason phrase, so a placeholder stands in its place.
  EXPECT_EQ(login_error_text(599), "login failed: HTTP 599 <unknown status code>");
}

// Header names match in any case and the order is kept. A tab is allowed inside a value, but a
// control byte such as 0x01 or a byte above 0x7E removes the whole text, not just that byte.
TEST(SessionCookie, SetCookieTextsWithInvisibleBytesAreLeftOut) {
  const http_client::Headers headers{
      {"Set-Cookie", "a=1; Path=/"},
      {"X-Other", "x"},
      {"set-cookie", "korvel_session_at=caf\xC3\xA9"},
      {"SET-COOKIE", "b=2;\tHttpOnly"},
      {"Set-Cookie", std::string("c=\x01", 3)},
  };
  EXPECT_EQ(set_cookie_values(headers), (std::vector<std::string>{"a=1; Path=/", "b=2;\tHttpOnly"}));
}

// __Host- beats __Secure-, which beats the bare name, wherever they stand in the list. Only the
// part before the first semicolon can name the cookie, so an attribute with the same name is
// ignored. The text splits at its first "=", which keeps later ones in the value, and an empty
// value lets the search go on.
TEST(SessionCookie, PrefixedNamesWinWhateverTheirOrder) {
  struct Case {
    const char* label;
    std::vector<std::string> texts;
    std::optional<std::string> want;
  };
  const Case cases[]{
      {"bare then secure", {"korvel_session_at=A; Path=/", "__Secure-korvel_session_at=B; Secure"}, "B"},
      {"host beats secure", {"__Secure-korvel_session_at=B", "__Host-korvel_session_at=C", "korvel_session_at=A"}, "C"},
      {"blanks around name and value", {"  korvel_session_at  =  tok ; HttpOnly"}, "tok"},
      {"case matters", {"KORVEL_SESSION_AT=x"}, std::nullopt},
      {"empty value passed over", {"korvel_session_at=; Max-Age=0", "korvel_session_at=second"}, "second"},
      {"value with = kept whole", {"korvel_session_at=YWJj==; Path=/"}, "YWJj=="},
      {"text without =", {"korvel_session_at", "korvel_session_at=v"}, "v"},
      {"attribute named like the cookie", {"other=1; korvel_session_at=x"}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(find_session_cookie(c.texts), c.want);
  }
}

}  // namespace
}  // namespace quon::gateway
