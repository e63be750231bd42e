/*
 * Checks what next_hop decides after an HTTP answer. It takes the hop just made, the status, the
 * Location, the policy and the number of redirects already followed, and returns an error, an
 * empty optional for a final answer, or the next request. Hops are built by one helper with the
 * same four headers, so comparing header names afterwards shows what a redirect dropped.
 * origin_of, which gives scheme, host and port, and is_valid_header_value are checked on their
 * own.
 */
#include "http_client/redirect_policy.hpp"

#include <gtest/gtest.h>

namespace quon::http_client {
namespace {

// Two credentials, one header that describes the body and one neutral header, so a missing name
// tells which rule removed it.
Hop hop(std::string method, std::string url, std::optional<std::string> body = std::nullopt) {
  return Hop{std::move(method), std::move(url),
             Headers{{"Authorization", "Bearer t"},
                     {"X-Korvel-Session-Token", "s"},
                     {"Content-Type", "application/json"},
                     {"X-Other", "kept"}},
             std::move(body)};
}

std::vector<std::string> names(const Headers& headers) {
  std::vector<std::string> out;
  for (const auto& h : headers) out.push_back(h.name);
  return out;
}

// want_headers lists names in order, so a redirect that reorders the kept headers also fails.
struct FollowCase {
  const char* label;
  std::string method;
  int status;
  std::string location;
  std::string want_method;
  bool want_body;
  std::vector<std::string> want_headers;
};

TEST(RedirectPolicy, FollowedRedirectsChangeMethodBodyAndCredentialsByStatusAndOrigin) {
  const std::vector<std::string> all{"Authorization", "X-Korvel-Session-Token", "Content-Type", "X-Other"};
  // A 301 on POST becomes GET and loses its body, and Content-Type goes with it; both credentials
  // stay because the origin is unchanged. A 307 to b.test keeps method and body but drops both
  // credentials. A GET that had no body from the start keeps Content-Type, so a missing body alone
  // does not remove that header.
  const std::vector<FollowCase> cases{
      {"302 keeps GET", "GET", 302, "http://a.test:8080/next", "GET", false, all},
      {"301 turns POST into GET",
       "POST",
       301,
       "http://a.test:8080/n",
       "GET",
       false,
       {"Authorization", "X-Korvel-Session-Token", "X-Other"}},
      {"302 turns POST into GET",
       "POST",
       302,
       "http://a.test:8080/n",
       "GET",
       false,
       {"Authorization", "X-Korvel-Session-Token", "X-Other"}},
      {"302 keeps PUT and its body", "PUT", 302, "http://a.test:8080/n", "PUT", true, all},
      {"303 turns PUT into GET",
       "PUT",
       303,
       "http://a.test:8080/n",
       "GET",
       false,
       {"Authorization", "X-Korvel-Session-Token", "X-Other"}},
      {"307 keeps POST and body", "POST", 307, "http://a.test:8080/n", "POST", true, all},
      {"308 keeps PATCH and body", "PATCH", 308, "http://a.test:8080/n", "PATCH", true, all},
      {"host case does not change the origin", "GET", 302, "http://A.TEST:8080/n", "GET", false, all},
      {"another port is another origin", "GET", 302, "http://a.test:8081/n", "GET", false, {"Content-Type", "X-Other"}},
      {"another host is another origin",
       "POST",
       307,
       "http://b.test:8080/n",
       "POST",
       true,
       {"Content-Type", "X-Other"}},
      {"https is another origin", "GET", 302, "https://a.test:8080/n", "GET", false, {"Content-Type", "X-Other"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Methods other than GET start with a body, so its loss can be seen.
    auto body = c.method == "GET" ? std::nullopt : std::optional<std::string>("{}");
    auto next =
        next_hop(hop(c.method, "http://a.test:8080/start", body), c.status, c.location, RedirectPolicy::follow, 0);
    // The outer check rules out an error and the inner one a final answer; both must stop the test
    // because the lines below dereference both levels.
    ASSERT_TRUE(next.has_value());
    ASSERT_TRUE(next->has_value());
    EXPECT_EQ((*next)->method, c.want_method);
    EXPECT_EQ((*next)->url, c.location);
    EXPECT_EQ((*next)->body.has_value(), c.want_body);
    EXPECT_EQ(names((*next)->headers), c.want_headers);
  }
}

TEST(RedirectPolicy, AnswersThatAreNotFollowedAreFinal) {
  struct Case {
    const char* label;
    int status;
    std::optional<std::string> location;
    RedirectPolicy policy;
  };
  const Case cases[]{
      {"no-redirect policy hands 302 back", 302, "http://a.test/n", RedirectPolicy::none},
      {"no-redirect policy hands 307 back", 307, "http://a.test/n", RedirectPolicy::none},
      {"300 is not followed", 300, "http://a.test/n", RedirectPolicy::follow},
      {"304 is not followed", 304, "http://a.test/n", RedirectPolicy::follow},
      {"a redirect without Location is final", 302, std::nullopt, RedirectPolicy::follow},
      {"200 is final", 200, "http://a.test/n", RedirectPolicy::follow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto next = next_hop(hop("GET", "http://a.test/s"), c.status, c.location, c.policy, 0);
    ASSERT_TRUE(next.has_value());
    // A final answer is a success holding an empty optional, which callers must tell apart from an
    // error.
    EXPECT_FALSE(next->has_value());
  }
}

TEST(RedirectPolicy, TheEleventhRedirectAndNonHttpTargetsFail) {
  // The last argument counts redirects already followed: with 9 the tenth is still allowed, with
  // 10 the next one is an error.
  EXPECT_TRUE(next_hop(hop("GET", "http://a.test/s"), 302, "http://a.test/n", RedirectPolicy::follow, 9).has_value());
  auto eleventh = next_hop(hop("GET", "http://a.test/s"), 302, "http://a.test/n", RedirectPolicy::follow, 10);
  ASSERT_FALSE(eleventh.has_value());
  EXPECT_NE(eleventh.error().find("too many redirects"), std::string::npos);
  // A target outside http and https is an error, not a final answer handed back.
  EXPECT_FALSE(next_hop(hop("GET", "http://a.test/s"), 302, "ftp://a.test/n", RedirectPolicy::follow, 0).has_value());
  EXPECT_FALSE(
      next_hop(hop("GET", "http://a.test/s"), 302, "file:///etc/passwd", RedirectPolicy::follow, 0).has_value());
}

TEST(RedirectPolicy, OriginUsesTheSchemeDefaultPort) {
  EXPECT_EQ(origin_of("http://Example.test/x"), (Origin{"http", "example.test", 80}));
  EXPECT_EQ(origin_of("https://example.test/x"), (Origin{"https", "example.test", 443}));
  // An explicit default port equals an omitted one, and the path takes no part in the comparison.
  EXPECT_EQ(origin_of("http://example.test:80/x"), origin_of("http://example.test/y"));
  EXPECT_FALSE(origin_of("ftp://example.test/x"));
  EXPECT_FALSE(origin_of("example.test/x"));
}

TEST(HeaderValue, ControlCharactersOtherThanTabAreRefused) {
  struct Case {
    std::string value;
    bool valid;
  };
  // The length in std::string("a\0b", 3) is needed: without it the literal would end at the NUL
  // and test the valid value `a`. Bytes above 0x7F pass, as do an empty value and a trailing
  // space.
  const Case cases[]{{"Bearer abc", true},  {"Bearer ", true}, {"", true},      {"a\tb", true},
                     {"caf\xC3\xA9", true}, {"a\nb", false},   {"a\rb", false}, {std::string("a\0b", 3), false},
                     {"a\x7F", false},      {"a\x1F", false}};
  for (const auto& c : cases) EXPECT_EQ(is_valid_header_value(c.value), c.valid) << c.value;
}

}  // namespace
}  // namespace quon::http_client
