/*
 * Folds classified lines into frames: event and data lines change the pending state and give
 * nothing, while a dispatch line hands over the frame and clears that state for the next one.
 */
#include "revision_stream/sse_frame_builder.hpp"

#include <utility>

namespace quon::revision_stream {

std::optional<SseFrame> SseFrameBuilder::feed(const SseLine& line) {
  switch (line.kind) {
    case SseLine::Kind::Event:
      event_ = line.value;
      return std::nullopt;
    case SseLine::Kind::Data:
      // The flag, not data_.empty(), decides the join, so an empty first data line still counts:
      // "" then "a" gives "\na".
      if (has_data_) data_ += '\n';
      data_ += line.value;
      has_data_ = true;
      return std::nullopt;
    case SseLine::Kind::Comment:
    case SseLine::Kind::Retry:
    case SseLine::Kind::Ignored:
      return std::nullopt;
    case SseLine::Kind::Dispatch:
      break;
  }
  // Repeated empty lines, or a block of comments alone, end here without a frame.
  if (!event_ && !has_data_) return std::nullopt;
  SseFrame frame{event_.value_or(std::string()), std::exchange(data_, {})};
  event_.reset();
  has_data_ = false;
  return frame;
}

}  // namespace quon::revision_stream
