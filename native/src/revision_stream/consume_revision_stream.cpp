#include "revision_stream/consume_revision_stream.hpp"

#include "revision_stream/sse_line.hpp"
#include "text/utf8.hpp"

namespace quon::revision_stream {

namespace {

std::unexpected<std::string> too_long(std::string_view what, std::size_t limit) {
  return std::unexpected(std::string(what) + " longer than " + std::to_string(limit) + " bytes");
}

}  // namespace

std::expected<void, std::string> RevisionFrameReader::push(std::string_view chunk) {
  // The buffer holds no line feed between pushes, so only the new bytes need searching: a long
  // line costs its length once, not once per chunk.
  std::size_t search_from = buffer_.size();
  buffer_.append(chunk);
  // Lines are cut in bytes and decoded only when whole, so a character split across chunks survives.
  std::size_t start = 0;
  for (std::size_t end; (end = buffer_.find('\n', search_from)) != std::string::npos; start = search_from = end + 1) {
    if (end - start > kMaxLineBytes) return too_long("line", kMaxLineBytes);
    const std::string line = text::utf8_lossy(std::string_view(buffer_).substr(start, end - start));
    auto frame = frames_.feed(parse_sse_line(line));
    if (frames_.data_bytes() > kMaxEventBytes) return too_long("event", kMaxEventBytes);
    if (frame && frame->event == "revision") on_revision_(frame->data);
  }
  buffer_.erase(0, start);
  if (buffer_.size() > kMaxLineBytes) return too_long("line", kMaxLineBytes);
  return {};
}

std::optional<RevisionStreamEnd> consume_revision_stream(StreamResponse& body, std::chrono::nanoseconds idle_limit,
                                                         const FrameHandler& on_revision, std::stop_token stop) {
  RevisionFrameReader reader(on_revision);
  for (;;) {
    BodyRead read = body.next_chunk(stop, idle_limit);
    switch (read.kind) {
      case BodyRead::Kind::Chunk: {
        auto pushed = reader.push(read.bytes);
        if (stop.stop_requested()) return std::nullopt;
        if (!pushed) return RevisionStreamEnd::protocol_error(std::move(pushed.error()));
        break;
      }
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
