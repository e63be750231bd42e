#pragma once

// A temporary home for the command-line program with the fake quon.exe installed in its bin
// folder, serve.json pointing at it, and an application handle over that home.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/invocation.hpp"
#include "json/json_value.hpp"
#include "testing/temp_dir.hpp"

namespace quon::testing {

// The fake program as built, before any test copies it.
std::filesystem::path fake_cli_build_path();

// Copies the fake program to `destination` (executable) and returns the path.
std::filesystem::path install_fake_cli(const std::filesystem::path& destination);

class FakeCliHome {
 public:
  struct Options {
    std::string app_version = "0.5.2";
    bool install = true;  // the program in bin/ and serve.json pointing at it
  };

  FakeCliHome();
  explicit FakeCliHome(Options options);

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path program() const { return home_ / "bin" / "quon.exe"; }
  const framework::AppHandle& app() const { return app_; }

  void write_serve_state(const json::Json& state) const;
  // Release marker over the installed program.
  json::Json release_serve_state() const;
  void write_scenario(const json::Json& scenario) const;
  void write_file(const std::filesystem::path& relative, std::string_view text) const;
  // The logged runs, oldest first.
  std::vector<json::Json> runs() const;

 private:
  TempDir root_;
  std::filesystem::path home_;
  framework::AppHandle app_;
};

// Runs one invocation through the router and waits for its answer.
framework::Answer invoke(const framework::AppHandle& app, std::string_view command, json::Json args,
                         std::chrono::seconds limit = std::chrono::seconds(30));

// The answer parsed as JSON.
json::Json answer_value(const framework::Answer& answer);

// Waits until the log holds at least `count` runs; false when the limit passes.
bool wait_for_runs(const FakeCliHome& home, std::size_t count,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

}  // namespace quon::testing
