/*
 * Checks how revision-stream frames and connection states become application events. A frame goes
 * through forward_revision_frame into a RevisionPacer, whose callback hands the payload to
 * emit_revision_signal, and the events recorded by a TestApp show what came out. Frames that do
 * not parse as JSON leave one line on stderr instead of an event. Stream states skip the pacer and
 * are emitted straight on the handle.
 */
#include "revision_stream/stream_events.hpp"

#include <gtest/gtest.h>

#include "revision_stream/revision_pacer.hpp"
#include "test_app.hpp"

namespace quon::revision_stream {
namespace {

using quon::testing::signal_event;
using quon::testing::state_event;
using quon::testing::TestApp;

struct FrameCase {
  std::string data;
  std::optional<std::string> payload;  // none: dropped
};

TEST(ForwardRevisionFrame, EmitsJsonOfAnyKindAndDropsTheRest) {
  // Accepted frames are written out again rather than passed through, so the blanks in the second
  // case vanish. A bare null is valid JSON and still signals, while two documents split by a
  // newline are dropped whole.
  const std::vector<FrameCase> cases = {
      {"{\"domain\":\"leads\",\"revision\":12}", "{\"domain\":\"leads\",\"revision\":12}"},
      {" { \"revision\" : 3 } ", "{\"revision\":3}"},
      {"[1,2]", "[1,2]"},
      {"\"leads\"", "\"leads\""},
      {"42", "42"},
      {"true", "true"},
      {"null", "null"},
      {"{\"text\":\"\xE7\xBA\xBF\xE7\xB4\xA2\"}", "{\"text\":\"\xE7\xBA\xBF\xE7\xB4\xA2\"}"},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"{\"a\":1}\n{\"b\":2}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    TestApp t;
    ::testing::internal::CaptureStderr();
    {
      // The inner block destroys the pacer before the events and the captured stderr are read, so
      // its teardown falls inside the capture.
      RevisionPacer pacer([&](std::string payload) { emit_revision_signal(t.app(), std::move(payload)); });
      forward_revision_frame(pacer, c.data);
    }
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    if (c.payload) {
      EXPECT_EQ(t.events().events(), std::vector{signal_event(*c.payload)});
      EXPECT_EQ(diagnostics, "");
    } else {
      EXPECT_TRUE(t.events().events().empty());
      EXPECT_TRUE(diagnostics.starts_with("[revision_stream] non-JSON revision frame dropped: ")) << diagnostics;
      EXPECT_TRUE(diagnostics.ends_with("\n"));
      EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << "one line";
    }
  }
}

TEST(ForwardRevisionFrame, DiagnosticCarriesTheReaderPosition) {
  TestApp t;
  RevisionPacer pacer([&](std::string payload) { emit_revision_signal(t.app(), std::move(payload)); });
  ::testing::internal::CaptureStderr();
  // The parser stops at the closing brace, the sixth character, where a value should begin.
  forward_revision_frame(pacer, "{\"a\":}");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[revision_stream] non-JSON revision frame dropped: expected value at line 1 column 6\n");
}

TEST(EmitStreamState, SendsStateAndDetailOrNull) {
  TestApp t;
  emit_stream_state(t.app(), "reconnecting", std::nullopt);
  emit_stream_state(t.app(), "live", std::nullopt);
  // The detail is plain text that goes out as a JSON string, so its quotes and backslashes are
  // escaped once more; a missing detail becomes a JSON null.
  emit_stream_state(t.app(), "reconnecting", "ChunkError(\"say \\\"hi\\\"\")");
  emit_stream_state(t.app(), "closed", "stream 401: token invalid");
  EXPECT_EQ(t.events().events(), (std::vector<quon::testing::RecordedEvent>{
                                     state_event("reconnecting", "null"),
                                     state_event("live", "null"),
                                     state_event("reconnecting", R"x("ChunkError(\"say \\\"hi\\\"\")")x"),
                                     state_event("closed", "\"stream 401: token invalid\""),
                                 }));
}

}  // namespace
}  // namespace quon::revision_stream
