/*
 * Exposes the state stores as commands that the page calls by name. Each table row binds a command
 * name and its argument names to a function here, which calls the store and passes on its error
 * text. The functions keep nothing between calls, so what they return comes from the files as they
 * are at that moment.
 */
#include "state_files/state_commands.hpp"

#include "state_files/config_store.hpp"
#include "state_files/pairing_store.hpp"
#include "state_files/quon_home_dir.hpp"
#include "state_files/serve_state.hpp"

namespace quon::state_files {

namespace {

using framework::AppHandle;
using framework::JsonText;
using framework::Unit;
using records::OnboardPairing;
using records::QuonConfig;
using records::ServeState;

template <class T>
using Result = std::expected<T, std::string>;

Result<QuonConfig> load_config(AppHandle app) { return load_config_file(app); }

Result<Unit> save_config(AppHandle app, QuonConfig config) {
  if (auto written = write_config_file(app, config); !written) return std::unexpected(written.error());
  // Unit stands for success without a value; the store's void result does not convert to this
  // type, so success and error are rebuilt separately.
  return Unit{};
}

// Saving, loading and clearing take the path from here, so they act on the same file.
// saved_state_files spells the name separately and must change with it.
Result<std::filesystem::path> pairing_path(const AppHandle& app) {
  auto home = quon_home_dir(app);
  if (!home) return home;
  return *home / "pairing.json";
}

Result<Unit> save_onboard_pairing(AppHandle app, std::string gateway_url, std::string session_token,
                                  std::string profile) {
  auto path = pairing_path(app);
  if (!path) return std::unexpected(path.error());
  // The strings were taken by value, so they can be moved into the record. All three have the same
  // type, so swapped arguments would still compile; keep them in the order of the record's fields.
  auto written =
      write_pairing_file(*path, OnboardPairing{std::move(gateway_url), std::move(session_token), std::move(profile)});
  if (!written) return std::unexpected(written.error());
  return Unit{};
}

Result<std::optional<OnboardPairing>> load_onboard_pairing(AppHandle app) {
  auto path = pairing_path(app);
  if (!path) return std::unexpected(path.error());
  return read_pairing_file(*path);
}

// Also succeeds when no pairing is saved, so clearing twice is no error.
Result<Unit> clear_onboard_pairing(AppHandle app) {
  auto path = pairing_path(app);
  if (!path) return std::unexpected(path.error());
  if (auto removed = remove_file_if_exists(*path); !removed) return std::unexpected(removed.error());
  return Unit{};
}

// None is a successful answer, distinct from an error: it means that serve.json does not exist.
Result<std::optional<ServeState>> load_serve_state(AppHandle app) { return read_serve_state(app); }

using framework::async_command;
using framework::sync_command;

// load_config is answered on the calling thread: the page reads the configuration before its
// data-service requests, and one small file read costs less than a task's two thread hand-offs.
constexpr framework::CommandRow kRows[] = {
    sync_command<&load_config>("load_config", {"app"}),
    async_command<&save_config>("save_config", {"app", "config"}),
    async_command<&save_onboard_pairing>("save_onboard_pairing", {"app", "gatewayUrl", "sessionToken", "profile"}),
    async_command<&load_onboard_pairing>("load_onboard_pairing", {"app"}),
    async_command<&clear_onboard_pairing>("clear_onboard_pairing", {"app"}),
    async_command<&load_serve_state>("load_serve_state", {"app"}),
};

}  // namespace

// The span points at the table, which has static storage, so it stays valid after the call.
std::span<const framework::CommandRow> state_command_rows() { return kRows; }

}  // namespace quon::state_files
