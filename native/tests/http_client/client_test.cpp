/*
 * Drives the HTTP clients over real connections to a scripted local server and checks redirects,
 * failures, limits and connection reuse. Tests on WholeAnswers run twice, once through the
 * blocking client and once through the client on the thread's main loop; both are reduced to the
 * same buffered result, so they must behave alike. A failure before the headers is an error of
 * send, while a failure after them is an error inside the answer's body. Plain TEST cases cover
 * what only one client offers, such as reading chunks, aborting, or running many exchanges on one
 * loop.
 */
#include "http_client/client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "call_command.hpp"
#include "http_client/loop_client.hpp"
#include "scripted_server.hpp"

namespace quon::http_client {
namespace {

using namespace std::chrono_literals;
using testing::http_response;
using testing::RecordedRequest;
using testing::respond;
using testing::Script;
using testing::ScriptedServer;

Request get(std::string url, Headers headers = {}) {
  Request r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return r;
}

// /hop/N redirects to /hop/N-1 until /hop/0, which answers.
Script chain(const RecordedRequest& request) {
  // "/hop/" is five characters long, so "/hop/10" leaves "10".
  int n = std::stoi(request.target.substr(5));
  if (n == 0) return respond(200, "end of chain");
  return testing::redirect(302, "/hop/" + std::to_string(n - 1));
}

// Both clients that follow redirects, as a caller that reads answers whole sees them: the blocking
// one, and the one the calling thread's main loop drives.
struct Sender {
  const char* name;
  std::expected<BufferedResponse, Error> (*send)(Request);
};

std::expected<BufferedResponse, Error> send_blocking(Request request) {
  auto response = default_redirect_client().send(std::move(request));
  if (!response) return std::unexpected(response.error());
  // bytes() reads the body to its end. If that fails, the error is kept in the body member and the
  // status and headers remain available.
  return BufferedResponse{response->status(), response->headers(), response->url(), response->bytes()};
}

std::expected<BufferedResponse, Error> send_on_loop(Request request) {
  // The scope gives this thread a running loop, without which LoopClient::current() is null.
  testing::LoopScope loop;
  std::optional<std::expected<BufferedResponse, Error>> outcome;
  LoopClient::current()->send(std::move(request), [&](auto answer) { outcome = std::move(answer); });
  // send returns before the answer exists, so the loop has to be turned until the callback has
  // stored it.
  EXPECT_TRUE(loop.run_until([&] { return outcome.has_value(); }));
  // If the wait gave up, an error is returned in place of reading an empty optional.
  return outcome.value_or(std::unexpected(Error{ErrorKind::transport, "no answer"}));
}

class WholeAnswers : public ::testing::TestWithParam<Sender> {
 protected:
  std::expected<BufferedResponse, Error> send(Request request) { return GetParam().send(std::move(request)); }
};

// The name function makes the client part of the test name, so a failure shows which of the two it
// was.
INSTANTIATE_TEST_SUITE_P(BothClients, WholeAnswers,
                         ::testing::Values(Sender{"blocking", &send_blocking}, Sender{"loop", &send_on_loop}),
                         [](const auto& info) { return std::string(info.param.name); });

// /hop/10 needs ten redirects and therefore eleven requests; /hop/11 needs one redirect more and
// must fail.
TEST_P(WholeAnswers, RedirectChainsFollowTenAndFailOnTheEleventh) {
  ScriptedServer server(chain);
  auto ten = send(get(server.url() + "/hop/10"));
  ASSERT_TRUE(ten.has_value()) << ten.error().message;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->text().value(), "end of chain");
  // The answer reports the URL it finally came from, not the one asked for.
  EXPECT_EQ(ten->url, server.url() + "/hop/0");

  auto eleven = send(get(server.url() + "/hop/11"));
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().kind, ErrorKind::too_many_redirects);
}

TEST(HttpClient, NoRedirectClientHandsTheRedirectBack) {
  ScriptedServer server(chain);
  auto response = no_redirect_client().send(get(server.url() + "/hop/3"));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status(), 302);
  EXPECT_EQ(response->header("location"), "/hop/2");
  // One request shows that the redirect was returned and not followed behind the caller's back.
  EXPECT_EQ(server.requests().size(), 1u);
}

// Only the credential headers are dropped on leaving the origin; X-Trace still arrives. Within the
// origin they must survive, or a gateway that redirects to itself would refuse the caller.
TEST_P(WholeAnswers, CredentialsAreDroppedWhenARedirectLeavesTheOrigin) {
  ScriptedServer other;
  other.set_handler([](const RecordedRequest&) { return respond(200, "there"); });
  ScriptedServer origin([&](const RecordedRequest& r) {
    if (r.target == "/same") return testing::redirect(307, "/final");
    if (r.target == "/final") return respond(200, "here");
    return testing::redirect(302, other.url() + "/elsewhere");
  });
  const Headers credentials{{"Authorization", "Bearer secret"}, {"X-Korvel-Session-Token", "tok"}, {"X-Trace", "1"}};

  auto away = send(get(origin.url() + "/away", credentials));
  ASSERT_TRUE(away.has_value());
  EXPECT_EQ(away->text().value(), "there");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].has_header("Authorization"));
  EXPECT_FALSE(other.requests()[0].has_header("X-Korvel-Session-Token"));
  EXPECT_EQ(other.requests()[0].header("X-Trace"), "1");

  // The request for /away was recorded here too, so it is removed before the two of /same and
  // /final are counted.
  origin.clear();
  auto same = send(get(origin.url() + "/same", credentials));
  ASSERT_TRUE(same.has_value());
  auto requests = origin.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer secret");
  EXPECT_EQ(requests[1].header("X-Korvel-Session-Token"), "tok");
}

TEST_P(WholeAnswers, SeeOtherAfterPostFetchesWithGetAndNoBody) {
  ScriptedServer server([](const RecordedRequest& r) {
    if (r.target == "/submit") return testing::redirect(303, "/result");
    // The method comes back as the body, so the text "GET" proves what the second request used.
    return respond(200, r.method);
  });
  Request post = get(server.url() + "/submit", {{"Content-Type", "application/json"}});
  post.method = "POST";
  post.body = "{\"a\":1}";
  auto response = send(std::move(post));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->text().value(), "GET");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "{\"a\":1}");
  EXPECT_EQ(requests[1].body, "");
  // The header described a body that is no longer sent, so it has to go along with it.
  EXPECT_FALSE(requests[1].has_header("Content-Type"));
}

TEST_P(WholeAnswers, AnswersSplitAtAnyByteArriveWhole) {
  const std::string raw = http_response(200, "caf\xE9 \xC4\xE3", {{"Content-Type", "text/plain; charset=GBK"}});
  // Each round cuts at two neighbouring bytes, so one byte travels alone; with cut 1 the pieces
  // are byte 0, byte 1 and the rest. Steps of three move the cuts through the status line, headers
  // and body.
  for (std::size_t cut = 1; cut < raw.size(); cut += 3) {
    SCOPED_TRACE(cut);
    ScriptedServer server([&](const RecordedRequest&) { return Script().write_split(raw, {cut, cut + 1}, 1ms); });
    auto response = send(get(server.url() + "/"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    // 0xE9 is not a GBK lead byte followed by a valid trail here, so it is replaced.
    auto text = response->text();
    ASSERT_TRUE(text.has_value());
    // How the bad byte in the middle is replaced is left open; the text on both sides of it must
    // be intact.
    EXPECT_EQ(text->substr(0, 3), "caf");
    EXPECT_TRUE(text->ends_with("\xE4\xBD\xA0"));
  }
}

// The server pauses between the chunks, so getting "first" alone shows that the reader does not
// wait for the whole body.
TEST(HttpClient, ChunksArriveAsTheyAreSent) {
  ScriptedServer server([](const RecordedRequest&) {
    return Script()
        .write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n")
        .pause(300ms)
        .write("6\r\nsecond\r\n0\r\n\r\n");
  });
  auto response = default_redirect_client().send(get(server.url() + "/stream"));
  ASSERT_TRUE(response.has_value());
  auto first = response->next_chunk();
  // Two layers: the outer one tells a read error from success, the inner one is empty at the end
  // of the body.
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(**first, "first");
  std::string rest;
  for (;;) {
    auto chunk = response->next_chunk();
    ASSERT_TRUE(chunk.has_value());
    if (!*chunk) break;
    rest += **chunk;
  }
  EXPECT_EQ(rest, "second");
}

// In each case the headers arrive whole, so send succeeds and the break shows only in the body.
// The chunked case announces hexadecimal 10, that is 16 bytes, and delivers three.
TEST_P(WholeAnswers, BrokenBodiesAreReadFailures) {
  struct Case {
    const char* label;
    Script script;
  };
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  const Case cases[]{
      {"closed mid-body", Script().write(head + "only part").pause(20ms).close()},
      {"reset mid-body", Script().write(head + "only part").pause(20ms).reset()},
      {"chunked body cut off",
       Script().write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc").close()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer server([&](const RecordedRequest&) { return c.script; });
    auto response = send(get(server.url() + "/"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    const auto& body = response->body;
    // A shortened body must not pass for a complete one, so the bytes that did arrive are not
    // offered as a result.
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().kind, ErrorKind::transport);
    EXPECT_FALSE(body.error().message.empty());
  }
}

// Without complete headers there is no answer to return, so the error comes from send itself.
// Silence has its own kind, timed_out, apart from a lost connection.
TEST_P(WholeAnswers, FailuresBeforeTheAnswerAreSendFailures) {
  struct Case {
    const char* label;
    Script script;
    ErrorKind kind;
  };
  const Case cases[]{
      {"reset before answering", Script().reset(), ErrorKind::transport},
      {"closed before answering", Script().close(), ErrorKind::transport},
      {"closed inside the headers", Script().write("HTTP/1.1 200 OK\r\nContent-Le").close(), ErrorKind::transport},
      {"never answers", Script().hold(), ErrorKind::timed_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer server([&](const RecordedRequest&) { return c.script; });
    Request request = get(server.url() + "/");
    // Keeps the silent case short; the others end by themselves when the connection goes.
    request.timeout = 300ms;
    auto response = send(std::move(request));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, c.kind) << response.error().message;
  }
}

// libcurl sends a request again when the kept connection it went out on closes before any answer;
// for a write that reached the service that would be acting twice.
TEST_P(WholeAnswers, AWriteWhoseConnectionClosesUnansweredIsSentOnce) {
  for (const char* method : {"POST", "PATCH", "PUT"}) {
    SCOPED_TRACE(method);
    // A GET is answered normally and its connection can be kept; any other method is met by
    // closing the connection.
    ScriptedServer server(
        [](const RecordedRequest& r) { return r.method == "GET" ? respond(200, "kept") : Script().close(); });
    // This exchange must come first: it leaves a kept connection behind, which is the situation in
    // which a resend could happen.
    ASSERT_TRUE(send(get(server.url() + "/first")).has_value());
    Request write = get(server.url() + "/write");
    write.method = method;
    write.body = "{}";
    EXPECT_FALSE(send(std::move(write)).has_value());
    auto requests = server.requests();
    // Counts what the server received, since the caller sees a failure whether the write went out
    // once or twice.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.method == method; }), 1);
  }
}

// Three of ten bytes arrive and then nothing. The answer itself is a success, because the headers
// came in time; the same time-out then ends the body.
TEST_P(WholeAnswers, TheTimeOutCoversTheBody) {
  ScriptedServer server(
      [](const RecordedRequest&) { return Script().write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc").hold(); });
  Request request = get(server.url() + "/");
  request.timeout = 300ms;
  auto response = send(std::move(request));
  ASSERT_TRUE(response.has_value());
  const auto& body = response->body;
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind, ErrorKind::timed_out);
}

TEST(HttpClient, AbortEndsAWaitForTheNextChunkAtOnce) {
  ScriptedServer server([](const RecordedRequest&) {
    return Script().write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n").hold();
  });
  std::stop_source stop;
  auto response = default_redirect_client().send(get(server.url() + "/events"), stop.get_token());
  ASSERT_TRUE(response.has_value());
  // async is given explicitly so that next_chunk really runs on another thread while this one
  // requests the stop.
  auto waiting = std::async(std::launch::async, [&] { return response->next_chunk(); });
  // Still waiting after 200ms, so the stop below interrupts a blocked read and not one that was
  // about to finish.
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  stop.request_stop();
  // Without the wake-up the wait would last until the peer goes away.
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  auto chunk = waiting.get();
  ASSERT_FALSE(chunk.has_value());
  // An abort has its own kind, so callers can tell it from a broken connection.
  EXPECT_EQ(chunk.error().kind, ErrorKind::aborted);
}

// Covers URLs that are empty, relative or not HTTP, and header values with a line break or
// carriage return, which could otherwise start a second header line.
TEST_P(WholeAnswers, RequestsThatCannotBeFormedAreRefusedBeforeSending) {
  ScriptedServer server([](const RecordedRequest&) { return respond(200); });
  struct Case {
    const char* label;
    Request request;
  };
  const Case cases[]{
      {"empty URL", get("")},
      {"no scheme", get("127.0.0.1:" + std::to_string(server.port()) + "/x")},
      {"relative URL", get("/api/v1/x")},
      {"other scheme", get("ftp://127.0.0.1:" + std::to_string(server.port()) + "/x")},
      {"line break in a header value", get(server.url() + "/", {{"Authorization", "Bearer a\nInjected: 1"}})},
      {"carriage return in a header value", get(server.url() + "/", {{"X-Korvel-Session-Token", "a\rb"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto response = send(c.request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, ErrorKind::invalid_request) << response.error().message;
  }
  // Counts connections and not requests, which shows that the refusal comes before the network is
  // touched.
  EXPECT_EQ(server.connections(), 0);
}

TEST_P(WholeAnswers, BodiesBeyondTheCapAreReadFailures) {
  // One byte past the cap, the smallest size that must be refused.
  const std::size_t over = kMaxBodyBytes + 1;
  struct Case {
    const char* label;
    Script script;
  };
  // The first case sends no body at all, so the announced length alone must cause the refusal. The
  // second announces none, so the bytes have to be counted as they come in.
  const Case cases[]{
      {"announced length",
       Script().write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(over) + "\r\n\r\n").hold()},
      {"read until close",
       Script().write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n").write(std::string(over, 'x')).close()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer server([&](const RecordedRequest&) { return c.script; });
    auto response = send(get(server.url() + "/big"));
    ASSERT_TRUE(response.has_value());
    const auto& body = response->body;
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().kind, ErrorKind::body_too_large);
  }
}

// The variables point at a port that is not the server's, so a request that obeyed them would not
// bring back "direct".
TEST_P(WholeAnswers, EnvironmentProxiesAreIgnored) {
  ScriptedServer server([](const RecordedRequest&) { return respond(200, "direct"); });
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
  auto response = send(get(server.url() + "/"));
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  // Checked only after the variables are removed: a failed ASSERT leaves the test at once and
  // would let them leak into later tests.
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->text().value(), "direct");
}

TEST(HttpClient, ConnectionsAreReusedAcrossThreads) {
  ScriptedServer server([](const RecordedRequest& r) { return respond(200, r.target); });
  for (int i = 0; i < 4; ++i) {
    // Each thread is joined before the next starts, so the four exchanges never overlap and one
    // connection can serve them although the threads differ.
    std::thread([&, i] {
      auto response = default_redirect_client().send(get(server.url() + "/" + std::to_string(i)));
      ASSERT_TRUE(response.has_value());
      EXPECT_EQ(response->text().value(), "/" + std::to_string(i));
    }).join();
  }
  EXPECT_EQ(server.connections(), 1);

  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto response = default_redirect_client().send(get(server.url() + "/c"));
        // Failures are counted rather than asserted inside the threads: 8 threads with 5 requests
        // each must give 40.
        if (response && response->text().value_or("") == "/c") ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
  // At most eight exchanges run at once, so eight connections beyond the first are the upper
  // limit; fewer are fine.
  EXPECT_LE(server.connections(), 1 + 8);
}

TEST(HttpClient, SetCookieHeadersKeepTheirOrder) {
  ScriptedServer server([](const RecordedRequest&) {
    return respond(200, "", {{"Set-Cookie", "a=1; Path=/"}, {"X-Other", "x"}, {"set-cookie", "b=2"}});
  });
  auto response = no_redirect_client().send(get(server.url() + "/"));
  ASSERT_TRUE(response.has_value());
  // The lookup ignores case, so "set-cookie" is found too, and X-Other between them does not
  // disturb the order.
  EXPECT_EQ(response->header_values("Set-Cookie"), (std::vector<std::string>{"a=1; Path=/", "b=2"}));
}

// The client belongs to the thread and lasts as long as its loop scope: other threads see null,
// and so does this one afterwards.
TEST(LoopClient, OnlyAThreadRunningItsLoopHasOne) {
  EXPECT_EQ(LoopClient::current(), nullptr);
  {
    testing::LoopScope loop;
    EXPECT_NE(LoopClient::current(), nullptr);
    std::thread([] { EXPECT_EQ(LoopClient::current(), nullptr); }).join();
  }
  EXPECT_EQ(LoopClient::current(), nullptr);
}

TEST(LoopClient, DoneNeverRunsInsideSend) {
  ScriptedServer server([](const RecordedRequest&) { return respond(200, "ok"); });
  testing::LoopScope loop;
  // "no-scheme" is refused without any network, the case in which calling back at once would be
  // tempting. Its callback must still wait for the loop, so callers can finish their own setup
  // after send.
  for (const auto& url : {std::string("no-scheme"), server.url() + "/x"}) {
    SCOPED_TRACE(url);
    bool done = false;
    LoopClient::current()->send(get(url), [&](auto) { done = true; });
    EXPECT_FALSE(done);
    EXPECT_TRUE(loop.run_until([&] { return done; }));
  }
}

// One loop drives any number of exchanges at once, and keeps its connections for the next ones.
TEST(LoopClient, ExchangesAtOnceShareTheLoopAndItsConnections) {
  ScriptedServer server([](const RecordedRequest& r) {
    // The first exchange is held up for 200ms while the other eleven are answered at once.
    if (r.target == "/slow") return Script().pause(200ms).write(http_response(200, "slow"));
    return respond(200, r.target);
  });
  testing::LoopScope loop;
  auto* client = LoopClient::current();
  std::map<std::string, std::string> answers;
  const int at_once = 12;
  for (int i = 0; i < at_once; ++i) {
    const std::string target = i == 0 ? "/slow" : "/" + std::to_string(i);
    // The target is copied because the loop's string is gone by the time the callback runs; the
    // map outlives the wait below and is taken by reference.
    client->send(get(server.url() + target), [&answers, target](auto answer) {
      answers[target] = answer ? answer->text().value_or("unreadable") : answer.error().message;
    });
  }
  ASSERT_TRUE(loop.run_until([&] { return answers.size() == at_once; }));
  EXPECT_EQ(answers["/slow"], "slow");
  for (int i = 1; i < at_once; ++i) EXPECT_EQ(answers["/" + std::to_string(i)], "/" + std::to_string(i));

  // Read after the twelve answers are in, so it is the number of connections the burst needed.
  const int opened = server.connections();
  for (int i = 0; i < 5; ++i) {
    std::optional<std::string> text;
    client->send(get(server.url() + "/again"), [&](auto answer) { text = answer ? answer->text().value_or("") : ""; });
    // Each request finishes before the next is sent, so an idle connection is at hand and the
    // count must not grow.
    ASSERT_TRUE(loop.run_until([&] { return text.has_value(); }));
    EXPECT_EQ(text, "/again");
  }
  EXPECT_EQ(server.connections(), opened);
}

}  // namespace
}  // namespace quon::http_client
