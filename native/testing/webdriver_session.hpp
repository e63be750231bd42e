#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json_value.hpp"
#include "testing/child_process.hpp"

namespace quon::testing {

// WebKitWebDriver on a free port, driving one session of a program started with the given
// arguments. The driver, the program and its helpers end with this object.
class WebDriverSession {
 public:
  struct Launch {
    std::filesystem::path binary;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // DISPLAY, HOME, ... for the driver and the program
    std::filesystem::path log_file;          // the driver's and the program's standard error
  };

  static std::expected<std::unique_ptr<WebDriverSession>, std::string> start(const Launch& launch);
  ~WebDriverSession();

  // Runs a script in the page; the value it returns (sync) or hands to its callback (async).
  std::expected<json::Json, std::string> execute(const std::string& script,
                                                 const json::Json& args = json::Json::array());
  std::expected<json::Json, std::string> execute_async(const std::string& script,
                                                       const json::Json& args = json::Json::array());
  // Scripts run in the page's child frame of this index from now on; none goes back to the top.
  std::expected<void, std::string> switch_to_frame(std::optional<int> index);
  // PNG bytes of the page.
  std::expected<std::string, std::string> screenshot();

  pid_t driver_pid() const { return driver_.pid(); }

 private:
  WebDriverSession(ChildProcess driver, std::uint16_t port) : driver_(std::move(driver)), port_(port) {}
  std::expected<json::Json, std::string> request(const std::string& method, const std::string& path,
                                                 const json::Json& body);

  ChildProcess driver_;
  std::uint16_t port_;
  std::string session_;
};

}  // namespace quon::testing
