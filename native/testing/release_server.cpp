/*
 * Runs an HTTP server on its own thread and answers GET requests from a table of handlers keyed by
 * path. The serve functions wrap their content in a handler and store it through set(), so they
 * share one locking rule and one rule for replacing. The table and the hit counts are shared
 * between the test and the server's threads, and mutex_ guards both.
 */
#include "testing/release_server.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "testing/wait.hpp"

namespace quon::testing {

ReleaseServer::ReleaseServer() {
  server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    httplib::Server::Handler route;
    {
      // The handler is copied under the lock and run after it is released. A slow answer then
      // blocks nobody, and a handler may itself change routes or read hits().
      std::lock_guard lock(mutex_);
      // Counted before the lookup, so requests that end in 404 count too.
      ++hits_[request.path];
      auto found = routes_.find(request.path);
      if (found != routes_.end()) route = found->second;
    }
    if (route) {
      route(request, response);
    } else {
      response.status = 404;
    }
  });
  // Binding happens before the thread starts, so port_ is fixed by the time url() can be called.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() only reaches a loop that runs.
  if (!wait_until(std::chrono::seconds(30), [this] { return server_.is_running(); })) {
    server_.stop();
    // Destroying a thread that is still joinable would end the program, so it is joined before the
    // throw.
    thread_.join();
    throw std::runtime_error("the release server did not start");
  }
}

ReleaseServer::~ReleaseServer() {
  server_.stop();
  thread_.join();
}

std::string ReleaseServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void ReleaseServer::set(const std::string& path, httplib::Server::Handler handler, bool replace) {
  std::lock_guard lock(mutex_);
  if (replace) {
    routes_[path] = std::move(handler);
  } else {
    // Leaves an existing route as it is. Neither branch resets the path's hit count.
    routes_.try_emplace(path, std::move(handler));
  }
}

void ReleaseServer::serve(const std::string& path, std::string body, std::string content_type) {
  set(path, [body = std::move(body), content_type = std::move(content_type)](
                const httplib::Request&, httplib::Response& r) { r.set_content(body, content_type); });
}

void ReleaseServer::serve(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  serve(path, std::string(bytes.begin(), bytes.end()));
}

void ReleaseServer::serve_text(const std::string& path, std::string json_text) {
  serve(path, std::move(json_text), "application/json");
}

void ReleaseServer::serve_if_absent(const std::string& path, std::string body) {
  set(
      path,
      [body = std::move(body)](const httplib::Request&, httplib::Response& r) {
        r.set_content(body, "application/octet-stream");
      },
      false);
}

void ReleaseServer::serve_status(const std::string& path, int status) {
  set(path, [status](const httplib::Request&, httplib::Response& r) { r.status = status; });
}

void ReleaseServer::redirect(const std::string& path, std::string location, int status) {
  set(path, [location = std::move(location), status](const httplib::Request&, httplib::Response& r) {
    r.status = status;
    r.set_header("Location", location);
    r.set_content("", "application/octet-stream");
  });
}

void ReleaseServer::serve_broken(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // Handlers are copied for each request; the shared pointer lets the copies use one buffer, which
  // lives as long as any of them does.
  auto data = std::make_shared<const std::vector<std::uint8_t>>(bytes);
  set(path, [data](const httplib::Request&, httplib::Response& r) {
    r.set_content_provider(data->size(), "application/octet-stream",
                           [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             // Of 10 bytes, the first call sends 5; the next comes with offset 5
                             // and returns false, which makes the server give up the connection
                             // while the client still expects the rest.
                             const std::size_t half = data->size() / 2;
                             if (offset >= half) return false;
                             sink.write(reinterpret_cast<const char*>(data->data()) + offset,
                                        std::min(length, half - offset));
                             return true;
                           });
  });
}

void ReleaseServer::serve_chunked(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  auto data = std::make_shared<const std::vector<std::uint8_t>>(bytes);
  set(path, [data](const httplib::Request&, httplib::Response& r) {
    r.set_chunked_content_provider("application/octet-stream", [data](std::size_t offset, httplib::DataSink& sink) {
      // The provider is called until done(): 100000 bytes go out as 65536, then 34464, and the
      // third call ends the body.
      if (offset >= data->size()) {
        sink.done();
        return true;
      }
      sink.write(reinterpret_cast<const char*>(data->data()) + offset,
                 std::min<std::size_t>(65536, data->size() - offset));
      return true;
    });
  });
}

void ReleaseServer::handle(const std::string& path, httplib::Server::Handler handler) { set(path, std::move(handler)); }

int ReleaseServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = hits_.find(path);
  // Looks up without inserting, so a path never requested reads as 0.
  return found == hits_.end() ? 0 : found->second;
}

}  // namespace quon::testing
