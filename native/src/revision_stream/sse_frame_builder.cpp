#include "revision_stream/sse_frame_builder.hpp"

namespace quon::revision_stream {

std::optional<SseFrame> SseFrameBuilder::feed(const SseLine& line) {
  switch (line.kind) {
    case SseLine::Kind::Event:
      event_ = line.value;
      return std::nullopt;
    case SseLine::Kind::Data:
      data_.push_back(line.value);
      return std::nullopt;
    case SseLine::Kind::Comment:
    case SseLine::Kind::Retry:
    case SseLine::Kind::Ignored:
      return std::nullopt;
    case SseLine::Kind::Dispatch:
      break;
  }
  if (!event_ && data_.empty()) return std::nullopt;
  SseFrame frame{event_.value_or(std::string()), {}};
  for (std::size_t i = 0; i < data_.size(); ++i) {
    if (i > 0) frame.data += '\n';
    frame.data += data_[i];
  }
  event_.reset();
  data_.clear();
  return frame;
}

}  // namespace quon::revision_stream
