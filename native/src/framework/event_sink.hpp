#pragma once

#include <string>
#include <string_view>

namespace quon::framework {

// Delivers events to the page. Callable from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // payload_json is one JSON text.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace quon::framework
