#pragma once

// A loopback release server and an application over a given environment, for the install
// and role tests; temporary folders and the router come from the shared CLI test support.

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fake_cli_home.hpp"
#include "framework/app_handle.hpp"
#include "framework/invocation.hpp"
#include "json/json_value.hpp"

namespace quon::testing {

// An application handle whose environment holds only the given variables.
framework::AppHandle make_test_app(std::map<std::string, std::string, std::less<>> env);

// Serves files from memory on 127.0.0.1 and counts requests per path.
class ReleaseServer {
 public:
  ReleaseServer();
  ~ReleaseServer();

  std::string url(std::string_view path) const;
  void put(const std::string& path, std::string body);
  // Serves the body unless the path already has a route.
  void put_if_absent(const std::string& path, std::string body);
  // Answers the path with a redirect to another location.
  void redirect(const std::string& path, std::string location, int status = 302);
  // Answers the path with a handler of its own.
  void handle(const std::string& path, httplib::Server::Handler handler);
  int hits(const std::string& path) const;

 private:
  struct Route {
    int status = 200;
    std::string body;
    std::string location;
    httplib::Server::Handler handler;
  };

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
};

}  // namespace quon::testing
