#pragma once

#include <optional>
#include <string>
#include <vector>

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

 private:
  std::optional<std::string> event_;
  std::vector<std::string> data_;
};

}  // namespace quon::revision_stream
