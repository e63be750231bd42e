/*
 * Tests the HTTP client behind the stream on its own: how open turns a request into a response or
 * an error text, and how next_chunk reports each way a wait for body bytes can end. Requests come
 * from revision_request, go to loopback servers that follow scripted replies, and are read back
 * from the server's record. A status other than 200 still counts as a response; an error means
 * that no answer came or none could be asked for.
 */
#include "revision_stream/shared_client_stream.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "loopback_sse_server.hpp"
#include "revision_stream/revision_request.hpp"

namespace quon::revision_stream {
namespace {

using namespace std::chrono_literals;
using quon::testing::LoopbackSseServer;
using quon::testing::ServerConnection;

// An upper bound for waits that should end by themselves, so a hang fails after ten seconds
// instead of blocking.
constexpr auto kLong = std::chrono::nanoseconds(10s);

// Stops at the first read that is not a chunk and drops its kind. A test that cares why the body
// ended has to ask next_chunk itself.
std::string read_all(StreamResponse& response) {
  std::string body;
  for (;;) {
    auto read = response.next_chunk({}, kLong);
    if (read.kind != BodyRead::Kind::Chunk) return body;
    body += read.bytes;
  }
}

TEST(SharedClientStream, SendsTheRequestAsBuilt) {
  LoopbackSseServer server({LoopbackSseServer::stream_then_close("data: 1\n\n")});
  // The trailing slash on the base has to vanish from the target, and the empty token is not the
  // same as no token.
  auto opened = shared_client_stream()->open(revision_request(server.base_url() + "/", ""), {}, kLong);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)->status(), 200);
  EXPECT_EQ(read_all(**opened), "data: 1\n\n");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/v1/workspace/revision/stream");
  EXPECT_EQ(requests[0].version, "HTTP/1.1");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer ") << "an empty token still sends the header";
  // revision_request sets no Accept header, so this value comes from the client.
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
}

TEST(SharedClientStream, SendsNoAuthorizationWithoutToken) {
  LoopbackSseServer server({LoopbackSseServer::respond(204)});
  auto opened = shared_client_stream()->open(revision_request(server.base_url(), std::nullopt), {}, kLong);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)->status(), 204);
  // Absent altogether, unlike the empty token, which sends "Bearer " with nothing after it. The at
  // call throws if no request was recorded.
  EXPECT_EQ(server.requests().at(0).header("Authorization"), std::nullopt);
}

TEST(SharedClientStream, FollowsRedirectsToTheFinalAnswer) {
  std::string target;
  // Declared before the redirecting server, whose script reads this server's address while it
  // runs.
  LoopbackSseServer final_server({LoopbackSseServer::stream_then_close("data: moved\n\n")});
  LoopbackSseServer server({[&](ServerConnection& c) {
    // The redirect has a body of its own, the 4 bytes "skip". They must not turn up in front of
    // the final answer's body.
    c.write("HTTP/1.1 302 Found\r\nLocation: " + final_server.base_url() +
            "/elsewhere\r\nContent-Length: 4\r\nConnection: close\r\n\r\nskip");
    c.close();
  }});
  auto opened = shared_client_stream()->open(revision_request(server.base_url(), "t"), {}, kLong);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)->status(), 200);
  EXPECT_EQ(read_all(**opened), "data: moved\n\n");
  EXPECT_EQ(final_server.requests().at(0).method, "GET");
  EXPECT_EQ(final_server.requests().at(0).target, "/elsewhere");
}

// A 301 that names no target cannot be followed, so it is handed on as a plain status and the
// caller decides about a retry.
TEST(SharedClientStream, ReportsARedirectWithoutTargetAsItsStatus) {
  LoopbackSseServer server({LoopbackSseServer::respond(301)});
  auto opened = shared_client_stream()->open(revision_request(server.base_url(), std::nullopt), {}, kLong);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)->status(), 301);
}

struct UnsendableCase {
  std::string name;
  std::string base;
  std::optional<std::string> token;
};

TEST(SharedClientStream, RefusesBeforeSendingWhatCannotFormARequest) {
  // A working listener, so a request that was sent after all would be recorded and fail the last
  // check.
  LoopbackSseServer server({LoopbackSseServer::respond(200)});
  const std::string port = std::to_string(server.port());
  // A line feed in the token would end the Authorization header and start another one. The other
  // cases have no http address to send to.
  const std::vector<UnsendableCase> cases = {
      {"line feed in token", server.base_url(), "abc\r\nX-Injected: 1"},
      {"bare line feed in token", server.base_url(), "abc\nX: 1"},
      {"no scheme", "127.0.0.1:" + port, std::nullopt},
      {"empty base", "", std::nullopt},
      {"other scheme", "file:///etc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = shared_client_stream()->open(revision_request(c.base, c.token), {}, kLong);
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().empty());
    if (c.token) {
      // The error text ends up in events and logs, so it may name the problem but must not quote
      // the token.
      EXPECT_EQ(opened.error().find(*c.token), std::string::npos) << "the token never shows";
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(SharedClientStream, ConnectionRefusedIsASendFailure) {
  std::uint16_t port;
  {
    // Reserves a port and frees it again when the scope closes, which leaves an address where
    // connections are refused.
    LoopbackSseServer gone({LoopbackSseServer::respond(200)});
    port = gone.port();
  }
  auto opened = shared_client_stream()->open(revision_request("http://127.0.0.1:" + std::to_string(port), std::nullopt),
                                             {}, kLong);
  ASSERT_FALSE(opened);
  // Leaves out the first letter so that both "Connect" and "connect" match.
  EXPECT_NE(opened.error().find("onnect"), std::string::npos) << opened.error();
}

TEST(SharedClientStream, BoundsTheWaitForTheHead) {
  LoopbackSseServer server({[](ServerConnection& c) { c.hold(); }});
  // The server accepts the request and then stays silent, so the 100 ms limit is what ends the
  // wait, and the error states it.
  auto opened = shared_client_stream()->open(revision_request(server.base_url(), std::nullopt), {}, 100ms);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "no response within 100 ms");
}

TEST(SharedClientStream, StopEndsTheWaitForTheHead) {
  LoopbackSseServer server({[](ServerConnection& c) { c.hold(); }});
  std::stop_source stop;
  // Waits for the request before stopping, so the stop arrives during the wait for the head and
  // not before the connection. The hour-long limit rules out a timeout, and the thread joins when
  // it goes out of scope.
  std::jthread stopper([&] {
    server.wait_for_requests(1);
    stop.request_stop();
  });
  auto opened = shared_client_stream()->open(revision_request(server.base_url(), std::nullopt), stop.get_token(),
                                             std::chrono::hours(1));
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().empty());
}

// A chunk wait ends with the chunk, or with the limit, a stop, the end of the body or a reset.
TEST(SharedClientStream, ChunkWaitEndsOnLimitStopEndAndReset) {
  // The scripts are served in order of connection, so the four opens below have to keep this
  // order: quiet, stopped, ended, broken.
  LoopbackSseServer server({
      LoopbackSseServer::stream_then_hold("data: first\n"),
      LoopbackSseServer::stream_then_hold(""),
      LoopbackSseServer::stream_then_close("data: last\n"),
      [](ServerConnection& c) {
        // One complete chunk of 5 bytes, then one that announces 0x40, that is 64 bytes, and
        // delivers 7 before the reset.
        c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n40\r\npartial");
        c.reset();
      },
  });
  // Returns null on failure, because an ASSERT cannot leave a lambda that returns a value; each
  // caller checks the pointer before using it.
  auto open = [&] {
    auto opened = shared_client_stream()->open(revision_request(server.base_url(), std::nullopt), {}, kLong);
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(*opened) : nullptr;
  };

  auto quiet = open();
  ASSERT_TRUE(quiet);
  auto first = quiet->next_chunk({}, kLong);
  EXPECT_EQ(first.kind, BodyRead::Kind::Chunk);
  EXPECT_EQ(first.bytes, "data: first\n");
  // The connection is still open here: running out of time is reported apart from the end of the
  // body.
  EXPECT_EQ(quiet->next_chunk({}, 50ms).kind, BodyRead::Kind::TimedOut);

  auto stopped = open();
  ASSERT_TRUE(stopped);
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  EXPECT_EQ(stopped->next_chunk(stop.get_token(), std::chrono::hours(1)).kind, BodyRead::Kind::Stopped);

  auto ended = open();
  ASSERT_TRUE(ended);
  EXPECT_EQ(read_all(*ended), "data: last\n");
  // read_all has already met the end, so this shows that asking again gives the same answer.
  EXPECT_EQ(ended->next_chunk({}, kLong).kind, BodyRead::Kind::End);

  auto broken = open();
  ASSERT_TRUE(broken);
  std::string body;
  BodyRead read;
  while ((read = broken->next_chunk({}, kLong)).kind == BodyRead::Kind::Chunk) body += read.bytes;
  // Bytes of the unfinished chunk are handed on as they arrive; the failure comes only with the
  // read after them.
  EXPECT_EQ(body, "hellopartial");
  EXPECT_EQ(read.kind, BodyRead::Kind::Failed);
  EXPECT_FALSE(read.bytes.empty());
}

}  // namespace
}  // namespace quon::revision_stream
