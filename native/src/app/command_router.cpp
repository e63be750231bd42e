/*
 * Routes an invocation to the module that handles its command. The first use gathers the rows of
 * seven modules into one static table with an index by name; later calls only read it.
 */
#include "app/command_router.hpp"

#include <string>
#include <unordered_map>
#include <vector>

#include "cli_config/cli_config_commands.hpp"
#include "cli_install/install_commands.hpp"
#include "cli_spawn/cli_spawn_commands.hpp"
#include "data_service/data_service_commands.hpp"
#include "gateway/gateway_commands.hpp"
#include "revision_stream/revision_stream_commands.hpp"
#include "state_files/state_commands.hpp"

namespace quon::app {

namespace {

// Every command name is 11 to 43 bytes long; other lengths are refused without a lookup.
constexpr std::size_t kShortestName = 11;
constexpr std::size_t kLongestName = 43;

// by_name points into rows, so rows must not grow or be copied apart from its index once that is
// filled.
struct CommandTable {
  std::vector<framework::CommandRow> rows;
  std::unordered_map<std::string_view, const framework::CommandRow*> by_name;
};

const CommandTable& table() {
  static const CommandTable instance = [] {
    CommandTable t;
    const std::span<const framework::CommandRow> modules[] = {
        state_files::state_command_rows(),
        cli_spawn::cli_spawn_command_rows(),
        cli_config::cli_config_command_rows(),
        cli_install::install_command_rows(),
        data_service::data_service_command_rows(),
        gateway::gateway_command_rows(),
        revision_stream::revision_stream_command_rows(),
    };
    for (auto rows : modules) t.rows.insert(t.rows.end(), rows.begin(), rows.end());
    // Runs only after all rows are in, since growth of the vector would invalidate the pointers.
    // For a name listed twice, emplace keeps the earlier module's row.
    for (const auto& row : t.rows) t.by_name.emplace(row.name, &row);
    return t;
  }();
  return instance;
}

}  // namespace

std::span<const framework::CommandRow> command_rows() { return table().rows; }

bool command_router(framework::Invocation& invocation) {
  const std::string& name = invocation.command;
  if (name.size() < kShortestName || name.size() > kLongestName) return false;
  const auto& by_name = table().by_name;
  auto it = by_name.find(name);
  if (it == by_name.end()) return false;
  const framework::CommandRow& row = *it->second;
  // The row lives in the static table, so it outlasts the move; name refers into the invocation
  // and must not be read after it.
  row.dispatch(std::move(invocation), row);
  return true;
}

}  // namespace quon::app
