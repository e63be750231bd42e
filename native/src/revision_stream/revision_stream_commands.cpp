#include "revision_stream/revision_stream_commands.hpp"

#include "revision_stream/start_revision_stream.hpp"

namespace quon::revision_stream {

namespace {

// Answers as soon as the new task is spawned, without waiting for it to connect.
std::expected<framework::Unit, std::string> revision_stream_restart(framework::AppHandle app,
                                                                    std::optional<std::string> token) {
  if (auto started = start_revision_stream(std::move(app), std::move(token)); !started) {
    return std::unexpected(started.error());
  }
  return framework::Unit{};
}

constexpr framework::CommandRow kRows[] = {
    framework::sync_command<&revision_stream_restart>("revision_stream_restart", {"app", "token"}),
};

}  // namespace

std::span<const framework::CommandRow> revision_stream_command_rows() { return kRows; }

}  // namespace quon::revision_stream
