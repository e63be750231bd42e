#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "revision_stream/sse_line.hpp"

namespace quon::revision_stream {

// A dispatched frame; event is empty when the frame had no event line.
struct SseFrame {
  std::string event;
  std::string data;

  friend bool operator==(const SseFrame&, const SseFrame&) = default;
};

// Collects the lines of one frame until the empty line that dispatches it.
class SseFrameBuilder {
 public:
  std::optional<SseFrame> feed(const SseLine& line);
  // The size of the data of the frame being built, its lines joined.
  std::size_t data_bytes() const { return data_.size(); }

 private:
  std::optional<std::string> event_;
  // The data lines joined as they come, so that many short lines cost no more than their bytes.
  std::string data_;
  bool has_data_ = false;
};

}  // namespace quon::revision_stream
