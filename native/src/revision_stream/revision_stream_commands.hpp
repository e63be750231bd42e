#pragma once

#include <span>

#include "framework/command.hpp"

namespace quon::revision_stream {

// revision_stream_restart, answered on the calling thread.
std::span<const framework::CommandRow> revision_stream_command_rows();

}  // namespace quon::revision_stream
