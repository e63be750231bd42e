#include "test_support.hpp"

#include <unistd.h>

#include <stdexcept>

#include "app/app_handle_factory.hpp"

namespace quon::testing {

framework::AppHandle make_test_app(std::map<std::string, std::string, std::less<>> env) {
  static auto runtime = std::make_shared<framework::Runtime>();
  return app::make_app_handle(framework::Environment::fixed(std::move(env)), runtime, nullptr);
}

ReleaseServer::ReleaseServer() {
  server_.Get(R"(.*)", [this](const httplib::Request& request, httplib::Response& response) {
    Route route;
    {
      std::lock_guard lock(mutex_);
      ++hits_[request.path];
      auto it = routes_.find(request.path);
      if (it == routes_.end()) {
        response.status = 404;
        return;
      }
      route = it->second;
    }
    if (route.handler) {
      route.handler(request, response);
      return;
    }
    response.status = route.status;
    if (!route.location.empty()) response.set_header("Location", route.location);
    response.set_content(route.body, "application/octet-stream");
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() only reaches a loop that runs.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReleaseServer::~ReleaseServer() {
  server_.stop();
  thread_.join();
}

std::string ReleaseServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void ReleaseServer::put(const std::string& path, std::string body) {
  std::lock_guard lock(mutex_);
  routes_[path] = Route{200, std::move(body), {}, {}};
}

void ReleaseServer::put_if_absent(const std::string& path, std::string body) {
  std::lock_guard lock(mutex_);
  routes_.try_emplace(path, Route{200, std::move(body), {}, {}});
}

void ReleaseServer::handle(const std::string& path, httplib::Server::Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[path] = Route{200, {}, {}, std::move(handler)};
}

void ReleaseServer::redirect(const std::string& path, std::string location, int status) {
  std::lock_guard lock(mutex_);
  routes_[path] = Route{status, {}, std::move(location), {}};
}

int ReleaseServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

}  // namespace quon::testing
