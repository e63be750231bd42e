#pragma once

// A scripted HTTP server on 127.0.0.1 for stream tests: each connection reads one request head,
// records it and hands the socket to a script that writes whatever bytes the case needs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/recorded_request.hpp"

namespace quon::testing {

class LoopbackSseServer;

class ServerConnection {
 public:
  // False once the peer is gone.
  bool write(std::string_view bytes);
  // Ends the response with an orderly close.
  void close();
  // Ends the connection with a reset, as a crashed peer would.
  void reset();
  // Waits until the peer closes, the server stops or the time runs out; true when the peer closed.
  bool hold(std::chrono::milliseconds at_most = std::chrono::minutes(10));
  const RecordedRequest& request() const { return request_; }
  std::size_t index() const { return index_; }

 private:
  friend class LoopbackSseServer;
  ServerConnection(LoopbackSseServer& server, int fd, std::size_t index) : server_(server), fd_(fd), index_(index) {}
  LoopbackSseServer& server_;
  int fd_;
  std::size_t index_;
  RecordedRequest request_;
};

class LoopbackSseServer {
 public:
  using Script = std::function<void(ServerConnection&)>;

  // Connection i runs scripts[min(i, last)].
  explicit LoopbackSseServer(std::vector<Script> scripts);
  ~LoopbackSseServer();
  LoopbackSseServer(const LoopbackSseServer&) = delete;
  LoopbackSseServer& operator=(const LoopbackSseServer&) = delete;

  std::string base_url() const;
  std::uint16_t port() const { return port_; }
  std::vector<RecordedRequest> requests() const;
  // Waits until at least n requests have arrived.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds at_most = std::chrono::seconds(10)) const;

  // Ready-made answers.
  static std::string empty_response(int status);
  static std::string event_stream_head();
  static Script respond(int status);
  // Sends the event stream head, then the bytes, then closes.
  static Script stream_then_close(std::string body);
  // Sends the event stream head, then the bytes, then stays open until the peer leaves.
  static Script stream_then_hold(std::string body);

 private:
  friend class ServerConnection;
  void accept_loop();
  void serve(int fd, std::size_t index);
  bool stopping() const { return stopping_.load(); }

  std::vector<Script> scripts_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
};

}  // namespace quon::testing
