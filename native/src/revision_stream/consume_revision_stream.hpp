#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "revision_stream/revision_stream_end.hpp"
#include "revision_stream/sse_frame_builder.hpp"
#include "revision_stream/stream_client.hpp"

namespace quon::revision_stream {

using FrameHandler = std::function<void(std::string_view data)>;

// What one line and the data of one event may hold; a stream that sends more ends as a protocol
// error, so a service that never ends a line or an event cannot grow the program without bound.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxEventBytes = std::size_t{1} << 20;

// Reads a live stream, handing the data of every "revision" frame to the handler as soon as its
// empty line has arrived. Gives why the stream ended, or nothing when `stop` fired.
std::optional<RevisionStreamEnd> consume_revision_stream(StreamResponse& body, std::chrono::nanoseconds idle_limit,
                                                         const FrameHandler& on_revision, std::stop_token stop);

// The byte-level half: cuts chunks into lines, decodes each whole line and builds frames. Fails
// with the protocol error's text once a line or an event outgrows its limit; the stream must then
// be dropped.
class RevisionFrameReader {
 public:
  explicit RevisionFrameReader(FrameHandler on_revision) : on_revision_(std::move(on_revision)) {}
  std::expected<void, std::string> push(std::string_view chunk);

 private:
  FrameHandler on_revision_;
  std::string buffer_;
  SseFrameBuilder frames_;
};

}  // namespace quon::revision_stream
