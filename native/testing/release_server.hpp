#pragma once

// Serves release files from memory on 127.0.0.1: each path answers by its route, which a test
// may change while the server runs; requests are counted per path.

#include <httplib.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quon::testing {

class ReleaseServer {
 public:
  ReleaseServer();
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  std::string url(std::string_view path) const;

  void serve(const std::string& path, std::string body, std::string content_type = "application/octet-stream");
  void serve(const std::string& path, const std::vector<std::uint8_t>& bytes);
  void serve_text(const std::string& path, std::string json_text);
  // Serves the body unless the path already has a route.
  void serve_if_absent(const std::string& path, std::string body);
  void serve_status(const std::string& path, int status);
  void redirect(const std::string& path, std::string location, int status = 302);
  // Announces the whole length, sends half, then drops the connection.
  void serve_broken(const std::string& path, const std::vector<std::uint8_t>& bytes);
  // Sends the bytes without announcing a length.
  void serve_chunked(const std::string& path, const std::vector<std::uint8_t>& bytes);
  // Answers the path with a handler of its own.
  void handle(const std::string& path, httplib::Server::Handler handler);

  int hits(const std::string& path) const;

 private:
  void set(const std::string& path, httplib::Server::Handler handler, bool replace = true);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, httplib::Server::Handler> routes_;
  std::map<std::string, int> hits_;
};

}  // namespace quon::testing
