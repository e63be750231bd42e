/*
 * Gives a test a complete application handle whose home, config, data, cache and QUON_HOME paths
 * all lie under one temporary directory. The environment is a fixed map, and the handle shares its
 * runtime and event recorder with the fixture, so a test acts through app() and then reads
 * events().
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "commands/config_store.hpp"
#include "lib/app_handle_factory.hpp"
#include "recording_events.hpp"
#include "testing/temp_dir.hpp"

namespace quon::testing {

// An application handle over a fresh temporary home, with its events recorded.
class TestApp {
 public:
  TestApp() : dir_("quon-revision-"), root_(dir_.path()) {
    runtime_ = std::make_shared<framework::Runtime>();
    events_ = std::make_shared<RecordingEvents>();
    app_ = std::make_unique<framework::AppHandle>(
        lib::make_app_handle(framework::Environment::fixed({{"HOME", (root_ / "home").string()},
                                                            {"XDG_CONFIG_HOME", (root_ / "config").string()},
                                                            {"XDG_DATA_HOME", (root_ / "data").string()},
                                                            {"XDG_CACHE_HOME", (root_ / "cache").string()},
                                                            {"QUON_HOME", (root_ / "quon").string()}}),
                             runtime_, events_));
  }
  const framework::AppHandle& app() const { return *app_; }
  RecordingEvents& events() const { return *events_; }
  const std::filesystem::path& root() const { return root_; }

  // Writes a config file that is default apart from the URL. A failed write aborts the whole test
  // process, since going on would run against the wrong settings.
  void set_data_service_url(const std::string& url) const {
    records::QuonConfig config;
    config.data_service_url = url;
    auto written = commands::write_config_file(*app_, config);
    if (!written) std::abort();
  }

 private:
  // Declaration order matters: root_ is initialised from dir_, and destruction runs backwards, so
  // the handle goes first and the directory last.
  TempDir dir_;
  std::filesystem::path root_;
  std::shared_ptr<framework::Runtime> runtime_;
  std::shared_ptr<RecordingEvents> events_;
  std::unique_ptr<framework::AppHandle> app_;
};

}  // namespace quon::testing
