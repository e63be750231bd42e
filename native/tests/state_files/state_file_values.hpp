#pragma once

// The three state files the program writes, each saved and read back as a numbered value, for
// the tests that kill or overlap saves and for the saver process they drive.

#include <array>
#include <charconv>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle_factory.hpp"
#include "state_files/config_store.hpp"
#include "state_files/install_role_store.hpp"
#include "state_files/pairing_store.hpp"
#include "state_files/quon_home_dir.hpp"

namespace quon::testing_support {

// The homes of a program whose state lives under root.
inline framework::AppHandle state_app(const std::filesystem::path& root) {
  return app::make_app_handle(framework::Environment::fixed(std::map<std::string, std::string, std::less<>>{
                                  {"HOME", (root / "home").string()},
                                  {"XDG_CONFIG_HOME", (root / "config").string()},
                                  {"QUON_HOME", (root / "quon").string()}}),
                              std::make_shared<framework::Runtime>(), nullptr);
}

// Large enough that writing a value takes more than an instant, so a kill can land inside it.
inline std::string value_text(std::uint64_t generation) {
  return "v" + std::to_string(generation) + "-" + std::string(32 * 1024, 'x');
}

// The generation a value text was made from; none for anything else.
inline std::optional<std::uint64_t> generation_of(std::string_view text) {
  if (!text.starts_with('v')) return std::nullopt;
  std::uint64_t generation = 0;
  auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), generation);
  if (error != std::errc() || text != value_text(generation)) return std::nullopt;
  return generation;
}

// One state file: how a value is saved, where it lands, the exact bytes a save writes, and what
// its loader reads back (none when there is no file; an error text when it is not a saved value).
struct StateFile {
  std::string_view name;
  std::expected<void, std::string> (*save)(const framework::AppHandle&, std::uint64_t);
  std::filesystem::path (*path)(const framework::AppHandle&);
  std::string (*text)(std::uint64_t);
  std::expected<std::optional<std::uint64_t>, std::string> (*load)(const framework::AppHandle&);
};

namespace state_file_detail {

using Loaded = std::expected<std::optional<std::uint64_t>, std::string>;

inline Loaded value_or_error(std::string_view text) {
  auto generation = generation_of(text);
  if (!generation) return std::unexpected("not a saved value: " + std::string(text.substr(0, 40)));
  return generation;
}

inline records::QuonConfig config_of(std::uint64_t g) {
  records::QuonConfig config;
  config.display_name = value_text(g);
  return config;
}
inline records::OnboardPairing pairing_of(std::uint64_t g) {
  return {"http://127.0.0.1:8642", value_text(g), "default"};
}
inline records::InstallRoleRecord role_of(std::uint64_t g) {
  return {g % 2 ? records::DeploymentRole::desktop : records::DeploymentRole::controller, value_text(g)};
}
inline std::filesystem::path home_of(const framework::AppHandle& app) { return *state_files::quon_home_dir(app); }

}  // namespace state_file_detail

inline const std::array<StateFile, 3>& state_files() {
  using namespace state_file_detail;
  static const std::array<StateFile, 3> files = {
      StateFile{"config.json",
                [](const framework::AppHandle& app, std::uint64_t g) {
                  return state_files::write_config_file(app, config_of(g));
                },
                [](const framework::AppHandle& app) { return *state_files::config_file_path(app); },
                [](std::uint64_t g) { return state_files::config_file_text(config_of(g)); },
                [](const framework::AppHandle& app) -> Loaded {
                  auto config = state_files::load_config_file(app);
                  if (!config) return std::unexpected(config.error());
                  if (*config == records::QuonConfig{}) return std::nullopt;  // the defaults: no file yet
                  return value_or_error(config->display_name);
                }},
      StateFile{"pairing.json",
                [](const framework::AppHandle& app, std::uint64_t g) {
                  return state_files::write_pairing_file(home_of(app) / "pairing.json", pairing_of(g));
                },
                [](const framework::AppHandle& app) { return home_of(app) / "pairing.json"; },
                [](std::uint64_t g) { return records::pairing_file_text(pairing_of(g)); },
                [](const framework::AppHandle& app) -> Loaded {
                  auto pairing = state_files::read_pairing_file(home_of(app) / "pairing.json");
                  if (!pairing) return std::unexpected(pairing.error());
                  if (!*pairing) return std::nullopt;
                  return value_or_error((*pairing)->session_token);
                }},
      StateFile{"install_role.json",
                [](const framework::AppHandle& app, std::uint64_t g) {
                  return state_files::save_install_role_file(app, role_of(g));
                },
                [](const framework::AppHandle& app) { return home_of(app) / "install_role.json"; },
                [](std::uint64_t g) { return records::write_install_role_record(role_of(g)); },
                [](const framework::AppHandle& app) -> Loaded {
                  auto record = state_files::load_install_role_file(app);
                  if (!record) return std::unexpected(record.error());
                  if (!*record) return std::nullopt;
                  auto generation = value_or_error((*record)->chosen_at);
                  if (generation && *generation && (*record)->role != role_of(**generation).role) {
                    return std::unexpected(std::string("role does not match its time stamp"));
                  }
                  return generation;
                }},
  };
  return files;
}

}  // namespace quon::testing_support
