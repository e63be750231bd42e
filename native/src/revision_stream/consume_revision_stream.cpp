#include "revision_stream/consume_revision_stream.hpp"

#include "framework/text.hpp"
#include "revision_stream/sse_line.hpp"

namespace quon::revision_stream {

void RevisionFrameReader::push(std::string_view chunk) {
  buffer_.append(chunk);
  // Lines are cut in bytes and decoded only when whole, so a character split across chunks survives.
  std::size_t start = 0;
  for (std::size_t end; (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = framework::utf8_lossy(std::string_view(buffer_).substr(start, end - start));
    auto frame = frames_.feed(parse_sse_line(line));
    if (frame && frame->event == "revision") on_revision_(frame->data);
  }
  buffer_.erase(0, start);
}

std::optional<RevisionStreamEnd> consume_revision_stream(StreamResponse& body, std::chrono::nanoseconds idle_limit,
                                                         const FrameHandler& on_revision, std::stop_token stop) {
  RevisionFrameReader reader(on_revision);
  for (;;) {
    BodyRead read = body.next_chunk(stop, idle_limit);
    switch (read.kind) {
      case BodyRead::Kind::Chunk:
        reader.push(read.bytes);
        if (stop.stop_requested()) return std::nullopt;
        break;
      case BodyRead::Kind::End:
        return RevisionStreamEnd::eof();
      case BodyRead::Kind::Failed:
        return RevisionStreamEnd::chunk_error(std::move(read.bytes));
      case BodyRead::Kind::TimedOut:
        return RevisionStreamEnd::heartbeat_timeout();
      case BodyRead::Kind::Stopped:
        return std::nullopt;
    }
  }
}

}  // namespace quon::revision_stream
