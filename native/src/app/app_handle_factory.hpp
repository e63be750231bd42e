#pragma once

#include <memory>

#include "framework/app_handle.hpp"

namespace quon::app {

// The application handle of this program over the given environment: XDG folders named by
// the application identifier, one shared runtime, and the given event sink.
framework::AppHandle make_app_handle(framework::Environment env, std::shared_ptr<framework::Runtime> runtime,
                                     std::shared_ptr<framework::EventSink> events);

}  // namespace quon::app
