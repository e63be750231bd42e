/*
 * Checks the parts of the stream that need no network, from bytes to outcome. Bytes are cut into
 * lines, parse_sse_line classifies each line, SseFrameBuilder collects them into frames, and
 * RevisionFrameReader forwards the data of frames named "revision". The rest covers the decisions
 * around a connection: the request to send, the verdict on a status, the text that names an end
 * and the wait before the next attempt. The back-off functions share one attempt counter, which
 * the caller owns and passes in.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "revision_stream/consume_revision_stream.hpp"
#include "revision_stream/handshake.hpp"
#include "revision_stream/revision_request.hpp"
#include "revision_stream/revision_stream_end.hpp"
#include "revision_stream/sse_frame_builder.hpp"
#include "revision_stream/sse_line.hpp"

namespace quon::revision_stream {
namespace {

struct LineCase {
  std::string line;
  SseLine expected;
};

// Just one space after the colon and one carriage return at the end are dropped: "data:  x" keeps
// one space and "data: x\r\r" keeps one return. Field names are matched exactly and need their
// colon, so "Data: x" and a bare "data" are ignored.
TEST(ParseSseLine, ClassifiesEveryKindOfLine) {
  const std::vector<LineCase> cases = {
      {"", SseLine::dispatch()},
      {"\r", SseLine::dispatch()},
      {"data:x", SseLine::data("x")},
      {"data: x", SseLine::data("x")},
      {"data:  x", SseLine::data(" x")},
      {"data:", SseLine::data("")},
      {"data: ", SseLine::data("")},
      {"data: x\r", SseLine::data("x")},
      {"data: x\r\r", SseLine::data("x\r")},
      {"data:a:b", SseLine::data("a:b")},
      {"data", SseLine::ignored()},
      {" data: x", SseLine::ignored()},
      {"Data: x", SseLine::ignored()},
      {": keep-alive", SseLine::comment()},
      {":", SseLine::comment()},
      {"event: revision", SseLine::event("revision")},
      {"event:", SseLine::event("")},
      {"event:Revision", SseLine::event("Revision")},
      {"retry: 3000", SseLine::retry()},
      {"retry", SseLine::ignored()},
      {"id: 7", SseLine::ignored()},
      {"foo: bar", SseLine::ignored()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line: " + c.line);
    EXPECT_EQ(parse_sse_line(c.line), c.expected);
  }
}

TEST(SseFrameBuilder, DispatchesOnEmptyLineAndResets) {
  SseFrameBuilder builder;
  EXPECT_EQ(builder.feed(SseLine::dispatch()), std::nullopt) << "nothing collected yet";
  // Replaced by the event line that follows: the last name before the dispatch counts.
  EXPECT_EQ(builder.feed(SseLine::event("other")), std::nullopt);
  EXPECT_EQ(builder.feed(SseLine::event("revision")), std::nullopt);
  EXPECT_EQ(builder.feed(SseLine::data("a")), std::nullopt);
  // Comments and retry lines may stand between data lines without breaking up the frame.
  EXPECT_EQ(builder.feed(SseLine::comment()), std::nullopt);
  EXPECT_EQ(builder.feed(SseLine::retry()), std::nullopt);
  EXPECT_EQ(builder.feed(SseLine::data("b")), std::nullopt);
  // Data lines are joined by a line feed, with none after the last.
  EXPECT_EQ(builder.feed(SseLine::dispatch()), (SseFrame{"revision", "a\nb"}));
  EXPECT_EQ(builder.feed(SseLine::dispatch()), std::nullopt) << "event and data cleared";
  EXPECT_EQ(builder.feed(SseLine::data("c")), std::nullopt);
  // The name does not carry over from the frame before, so this one has an empty name.
  EXPECT_EQ(builder.feed(SseLine::dispatch()), (SseFrame{"", "c"}));
  EXPECT_EQ(builder.feed(SseLine::event("revision")), std::nullopt);
  // A name without data is still a frame; only a dispatch with neither yields nothing.
  EXPECT_EQ(builder.feed(SseLine::dispatch()), (SseFrame{"revision", ""}));
}

struct StreamCase {
  std::string name;
  std::string bytes;
  std::vector<std::string> forwarded;
};

// The cuts are ascending offsets into bytes; each piece runs from the previous cut up to the next,
// and the rest goes in last. With no cuts the whole text is pushed at once.
std::vector<std::string> read_in_chunks(const std::string& bytes, const std::vector<std::size_t>& cuts) {
  std::vector<std::string> seen;
  // Copies the data out of the view, so the result does not depend on how long the reader keeps
  // its buffer.
  RevisionFrameReader reader([&](std::string_view data) { seen.emplace_back(data); });
  std::size_t start = 0;
  for (std::size_t cut : cuts) {
    EXPECT_TRUE(reader.push(std::string_view(bytes).substr(start, cut - start)));
    start = cut;
  }
  EXPECT_TRUE(reader.push(std::string_view(bytes).substr(start)));
  return seen;
}

TEST(RevisionFrameReader, ForwardsRevisionFramesWhereverChunksAreCut) {
  // A frame counts only once its empty line has come, so an unfinished one is dropped without an
  // error. The invalid byte becomes the three bytes of U+FFFD; its literal is split because the
  // "b" after it would otherwise be read as another hex digit.
  const std::vector<StreamCase> cases = {
      {"single frame", "event: revision\ndata: {\"a\":1}\n\n", {"{\"a\":1}"}},
      {"crlf line ends", "event: revision\r\ndata: {\"a\":1}\r\n\r\n", {"{\"a\":1}"}},
      {"no event line", "data: 1\n\n", {}},
      {"capitalised name", "event: Revision\ndata: 1\n\n", {}},
      {"other event name", "event: other\ndata: 1\n\nevent: revision\ndata: 2\n\n", {"2"}},
      {"multi-line data", "event: revision\ndata: a\ndata: b\n\n", {"a\nb"}},
      {"comments and ids", ": ping\nid: 4\nretry: 10\nevent: revision\n: x\ndata: 1\n\n", {"1"}},
      {"empty data", "event: revision\n\n", {""}},
      {"later event line wins", "event: other\nevent: revision\ndata: 3\n\n", {"3"}},
      {"name cleared after dispatch", "event: revision\ndata: 1\n\ndata: 2\n\n", {"1"}},
      {"blank lines between frames", "\n\n\nevent: revision\ndata: 5\n\n\n", {"5"}},
      {"unfinished frame lost", "event: revision\ndata: 1\n\nevent: revision\ndata: 2\n", {"1"}},
      {"unfinished line lost", "event: revision\ndata: 1\n\nevent: revision\ndata: 2\n\n:partial", {"1", "2"}},
      {"non-json data is passed on", "event: revision\ndata: not json\n\n", {"not json"}},
      {"multi-byte characters",
       "event: revision\ndata: \"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"\n\n",
       {"\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\""}},
      {"invalid byte replaced",
       "event: revision\ndata: a\xFF"
       "b\n\n",
       {"a\xEF\xBF\xBD"
        "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_in_chunks(c.bytes, {}), c.forwarded) << "whole";
    // Tries each inner position, so a cut also lands between "\r" and "\n", inside field names and
    // in the middle of multi-byte characters. Joining such halves is the reader's task.
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      EXPECT_EQ(read_in_chunks(c.bytes, {cut}), c.forwarded) << "cut at " << cut;
    }
    std::vector<std::size_t> every_byte;
    for (std::size_t i = 1; i < c.bytes.size(); ++i) every_byte.push_back(i);
    // With a cut at each offset every push holds a single byte, so nothing may rely on seeing a
    // whole line.
    EXPECT_EQ(read_in_chunks(c.bytes, every_byte), c.forwarded) << "one byte at a time";
  }
}

// A data line that is exactly `bytes` long, its line feed not counted.
std::string data_line(std::size_t bytes) { return "data: " + std::string(bytes - 6, 'x') + "\n"; }

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

struct LimitCase {
  std::string name;
  std::string bytes;
  std::vector<std::size_t> forwarded;  // sizes of the data handed on
  std::optional<std::string> error;
};

TEST(RevisionFrameReader, EndsTheStreamOnceALineOrAnEventOutgrowsItsLimit) {
  // Two halves plus the line feed that joins them come to one byte over the event limit.
  constexpr std::size_t kHalf = kMaxEventBytes / 2;
  const std::string kLineError = "line longer than 1048576 bytes";
  const std::string kEventError = "event longer than 1048576 bytes";
  // The 6 in these sizes is the length of "data: ". At the limit, kHalf and kHalf - 1 bytes plus
  // one joining line feed give exactly kMaxEventBytes. Empty data lines count through those line
  // feeds alone: kMaxEventBytes + 2 lines need kMaxEventBytes + 1 of them, one too many.
  const std::vector<LimitCase> cases = {
      {"line at the limit", "event: revision\n" + data_line(kMaxLineBytes) + "\n", {kMaxLineBytes - 6}, {}},
      {"line past the limit", "event: revision\n" + data_line(kMaxLineBytes + 1) + "\n", {}, kLineError},
      {"unfinished line at the limit", std::string(kMaxLineBytes, 'x'), {}, {}},
      {"unfinished line past the limit", std::string(kMaxLineBytes + 1, 'x'), {}, kLineError},
      {"event at the limit",
       "event: revision\n" + data_line(kHalf + 6) + data_line(kHalf - 1 + 6) + "\n",
       {kMaxEventBytes},
       {}},
      {"event past the limit",
       "event: revision\n" + data_line(kHalf + 6) + data_line(kHalf + 6) + "\n",
       {},
       kEventError},
      {"empty data lines past the limit",
       "event: revision\n" + repeated("data:\n", kMaxEventBytes + 2),
       {},
       kEventError},
      {"the limit holds per event",
       "event: revision\n" + data_line(kHalf + 6) + "\nevent: revision\n" + data_line(kHalf + 6) + "\n",
       {kHalf, kHalf},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> forwarded;
    RevisionFrameReader reader([&](std::string_view data) { forwarded.push_back(data.size()); });
    // Starts out as a success, so the loop runs and text without an error compares as no error.
    std::expected<void, std::string> pushed;
    // Feeds 64 KiB at a time and stops at the first refusal, as the error ends the stream.
    for (std::size_t at = 0; at < c.bytes.size() && pushed; at += 65536) {
      pushed = reader.push(std::string_view(c.bytes).substr(at, 65536));
    }
    EXPECT_EQ(pushed ? std::nullopt : std::optional(pushed.error()), c.error);
    EXPECT_EQ(forwarded, c.forwarded);
  }
}

// The callback runs inside the push that brings the empty line; the frame does not wait for
// further bytes.
TEST(RevisionFrameReader, DeliversAFrameAsSoonAsItsEmptyLineArrives) {
  std::vector<std::string> seen;
  RevisionFrameReader reader([&](std::string_view data) { seen.emplace_back(data); });
  ASSERT_TRUE(reader.push("event: revision\ndata: 1\n"));
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(reader.push("\n"));
  EXPECT_EQ(seen, std::vector<std::string>{"1"});
}

struct EndCase {
  RevisionStreamEnd end;
  std::string debug;
};

TEST(RevisionStreamEnd, DebugFormQuotesTheClientText) {
  // The text with a zero byte is built with its length, 7, because a plain literal would end at
  // the zero.
  const std::vector<EndCase> cases = {
      {RevisionStreamEnd::eof(), "Eof"},
      {RevisionStreamEnd::heartbeat_timeout(), "HeartbeatTimeout"},
      {RevisionStreamEnd::chunk_error("connection reset"), "ChunkError(\"connection reset\")"},
      {RevisionStreamEnd::chunk_error(""), "ChunkError(\"\")"},
      {RevisionStreamEnd::chunk_error("say \"hi\""), "ChunkError(\"say \\\"hi\\\"\")"},
      {RevisionStreamEnd::chunk_error("C:\\path"), "ChunkError(\"C:\\\\path\")"},
      {RevisionStreamEnd::chunk_error("a\tb\nc\rd"), "ChunkError(\"a\\tb\\nc\\rd\")"},
      {RevisionStreamEnd::chunk_error(std::string("nul\0end", 7)), "ChunkError(\"nul\\0end\")"},
      {RevisionStreamEnd::chunk_error("bell\x07 del\x7F"), "ChunkError(\"bell\\u{7} del\\u{7f}\")"},
      {RevisionStreamEnd::chunk_error("c1\xC2\x85 nbsp\xC2\xA0 zw\xE2\x80\x8B bom\xEF\xBB\xBF"),
       "ChunkError(\"c1\\u{85} nbsp\\u{a0} zw\\u{200b} bom\\u{feff}\")"},
      {RevisionStreamEnd::chunk_error("\xE8\xBF\x9E\xE6\x8E\xA5 caf\xC3\xA9"),
       "ChunkError(\"\xE8\xBF\x9E\xE6\x8E\xA5 caf\xC3\xA9\")"},
      {RevisionStreamEnd::chunk_error("bad\xFF"), "ChunkError(\"bad\xEF\xBF\xBD\")"},
      {RevisionStreamEnd::protocol_error("line longer than 1048576 bytes"),
       "ProtocolError(\"line longer than 1048576 bytes\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(debug_form(c.end), c.debug);
  }
}

// The counter is checked before and after, since the verdict and the change to the counter are
// separate results.
struct HandshakeCase {
  std::uint16_t status;
  std::uint64_t attempt_before;
  HandshakeOutcome outcome;
  std::uint64_t attempt_after;
};

TEST(CheckHandshake, JudgesStatusAndKeepsTheCounter) {
  using K = HandshakeOutcome::Kind;
  using std::chrono::milliseconds;
  // At the highest count one more would wrap to zero and start again at one second; the counter
  // has to stay where it is.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Only 200 is live; 201 and 204 back off like errors. A 200 leaves the counter alone, 9 stays 9,
  // because accepting a stream does not yet show that it lasts. The attempt before picks the wait:
  // 1 gives 5000 ms and moves on to 2.
  const std::vector<HandshakeCase> cases = {
      {200, 0, {K::Live, {}, {}}, 0},
      {200, 9, {K::Live, {}, {}}, 9},
      {401, 2, {K::Closed, {}, "stream 401: token invalid"}, 2},
      {404, 0, {K::Closed, {}, "stream 404: old daemon without endpoint"}, 0},
      {204, 0, {K::Backoff, milliseconds(1000), {}}, 1},
      {503, 1, {K::Backoff, milliseconds(5000), {}}, 2},
      {500, 2, {K::Backoff, milliseconds(30000), {}}, 3},
      {302, 3, {K::Backoff, milliseconds(120000), {}}, 4},
      {403, 40, {K::Backoff, milliseconds(120000), {}}, 41},
      {201, kMax, {K::Backoff, milliseconds(120000), {}}, kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " after " + std::to_string(c.attempt_before));
    std::uint64_t attempt = c.attempt_before;
    EXPECT_EQ(check_handshake(c.status, attempt), c.outcome);
    EXPECT_EQ(attempt, c.attempt_after);
  }
}

TEST(TakeBackoffDelay, WaitsOneFiveThirtyThenTwoMinutes) {
  // Each call reads the wait for the current count and then adds one, so six calls from zero leave
  // 6.
  std::uint64_t attempt = 0;
  std::vector<long long> waits;
  for (int i = 0; i < 6; ++i) waits.push_back(take_backoff_delay(attempt).count());
  EXPECT_EQ(waits, (std::vector<long long>{1000, 5000, 30000, 120000, 120000, 120000}));
  EXPECT_EQ(attempt, 6u);
}

struct LiveEndCase {
  std::uint64_t attempt_before;
  std::chrono::nanoseconds lived;
  long long wait_ms;
  std::uint64_t attempt_after;
};

// A stream that stayed open ten seconds starts the waits over; one dropped sooner waits longer each time.
TEST(BackoffAfterLive, OnlyAStreamThatStayedOpenStartsTheWaitsOver) {
  using namespace std::chrono_literals;
  // Ten seconds is the exact border: 9999 ms after two attempts still waits 30000, while 10 s
  // after seven goes back to 1000. The counter then stands at 1, not 0, because the wait just
  // taken counts as the first.
  const std::vector<LiveEndCase> cases = {
      {0, 0s, 1000, 1},  {1, 50ms, 5000, 2}, {2, 9999ms, 30000, 3}, {3, 1s, 120000, 4},
      {7, 10s, 1000, 1}, {1, 10s, 1000, 1},  {4, 1h, 1000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.attempt_before) + " after " + std::to_string(c.lived.count()) + " ns");
    // A copy, because the function changes the counter through a reference and the table is const.
    std::uint64_t attempt = c.attempt_before;
    EXPECT_EQ(backoff_after_live(attempt, c.lived).count(), c.wait_ms);
    EXPECT_EQ(attempt, c.attempt_after);
  }
}

struct RequestCase {
  std::string base;
  std::optional<std::string> token;
  StreamRequest expected;
};

TEST(RevisionRequest, JoinsBaseAndPathAndAddsTheBearer) {
  const std::string path = "/api/v1/workspace/revision/stream";
  // All trailing slashes go, and a path in the base stays. A base of slashes alone leaves just the
  // path, which is no address; building the request does not report that, it shows when the client
  // tries to open it.
  const std::vector<RequestCase> cases = {
      {"http://127.0.0.1:9719", std::nullopt, {"http://127.0.0.1:9719" + path, {}, std::nullopt}},
      {"http://127.0.0.1:9719//",
       "tok",
       {"http://127.0.0.1:9719" + path, {{"Authorization", "Bearer tok"}}, std::nullopt}},
      {"http://h/base/", "", {"http://h/base" + path, {{"Authorization", "Bearer "}}, std::nullopt}},
      {"///", std::nullopt, {path, {}, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(revision_request(c.base, c.token), c.expected);
  }
}

}  // namespace
}  // namespace quon::revision_stream
