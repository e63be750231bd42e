#pragma once

// Shared pieces of the updater tests: a scratch folder, minisign keys made by the minisign
// tool, and a release server on loopback whose answers a test can change.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "json/json_value.hpp"
#include "updater/signed_release.hpp"

namespace quon::updater::testing {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::mt19937 random(42);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

inline int unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class TempDir {
 public:
  explicit TempDir(const std::string& name) {
    path_ = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

// A key pair without a password, made by the minisign tool.
class MinisignKeys {
 public:
  explicit MinisignKeys(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    run("minisign -G -W -p '" + (dir_ / "key.pub").string() + "' -s '" + (dir_ / "key.sec").string() +
        "' </dev/null >/dev/null 2>&1");
  }

  // The updater's setting: base64 of the public key file.
  std::string pubkey_setting() const {
    auto file = read_text(dir_ / "key.pub");
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < file.size(); i += 3) {
      unsigned v = (std::uint8_t(file[i]) << 16) | (std::uint8_t(file[i + 1]) << 8) | std::uint8_t(file[i + 2]);
      for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
    }
    if (i + 1 == file.size()) {
      unsigned v = std::uint8_t(file[i]) << 16;
      out += table[(v >> 18) & 63];
      out += table[(v >> 12) & 63];
      out += "==";
    } else if (i + 2 == file.size()) {
      unsigned v = (std::uint8_t(file[i]) << 16) | (std::uint8_t(file[i + 1]) << 8);
      out += table[(v >> 18) & 63];
      out += table[(v >> 12) & 63];
      out += table[(v >> 6) & 63];
      out += '=';
    }
    return out;
  }

  // The text of the .minisig file for these bytes (prehashed, or legacy on request), with the
  // trusted comment a release is signed with, or minisign's own when none is given.
  std::string sign(const std::vector<std::uint8_t>& bytes, const std::optional<std::string>& trusted_comment,
                   bool legacy = false) const {
    auto file = dir_ / ("signed-" + std::to_string(counter_++));
    write_file(file, bytes);
    std::string comment = trusted_comment ? "-t '" + *trusted_comment + "' " : "";
    run(std::string("minisign -S ") + (legacy ? "-l " : "") + comment + "-s '" + (dir_ / "key.sec").string() +
        "' -m '" + file.string() + "' -x '" + file.string() + ".minisig' </dev/null >/dev/null 2>&1");
    return read_text(file.string() + ".minisig");
  }

  // Signed as the given release for linux-amd64.
  std::string sign_release(const std::vector<std::uint8_t>& bytes, const std::string& version) const {
    return sign(bytes, trusted_comment_for(version, "linux-amd64"));
  }

 private:
  fs::path dir_;
  mutable std::atomic<int> counter_{0};
};

// Serves files on 127.0.0.1; routes can be changed while it runs.
class ReleaseServer {
 public:
  ReleaseServer() {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      Route route;
      {
        std::lock_guard lock(mutex_);
        auto found = routes_.find(request.path);
        if (found == routes_.end()) {
          response.status = 404;
          return;
        }
        route = found->second;
      }
      route(response);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ReleaseServer() {
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  void serve_text(const std::string& path, std::string text) {
    set(path, [text](httplib::Response& r) { r.set_content(text, "application/json"); });
  }
  void serve(const std::string& path, std::vector<std::uint8_t> bytes) {
    set(path, [bytes](httplib::Response& r) {
      r.set_content(std::string(bytes.begin(), bytes.end()), "application/octet-stream");
    });
  }
  void serve_status(const std::string& path, int status) {
    set(path, [status](httplib::Response& r) { r.status = status; });
  }
  // Announces the whole length, sends half, then drops the connection.
  void serve_broken(const std::string& path, std::vector<std::uint8_t> bytes) {
    set(path, [bytes](httplib::Response& r) {
      auto data = std::make_shared<std::vector<std::uint8_t>>(bytes);
      r.set_content_provider(data->size(), "application/octet-stream",
                             [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               const std::size_t half = data->size() / 2;
                               if (offset >= half) return false;
                               sink.write(reinterpret_cast<const char*>(data->data()) + offset,
                                          std::min(length, half - offset));
                               return true;
                             });
    });
  }
  // Sends the bytes without announcing a length.
  void serve_chunked(const std::string& path, std::vector<std::uint8_t> bytes) {
    set(path, [bytes](httplib::Response& r) {
      auto data = std::make_shared<std::vector<std::uint8_t>>(bytes);
      r.set_chunked_content_provider("application/octet-stream", [data](std::size_t offset, httplib::DataSink& sink) {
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

 private:
  using Route = std::function<void(httplib::Response&)>;
  void set(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
};

}  // namespace quon::updater::testing
