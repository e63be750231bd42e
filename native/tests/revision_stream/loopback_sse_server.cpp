/*
 * Runs a small HTTP server on the loopback interface whose answers come from scripts. An acceptor
 * thread gives each accepted connection its own worker thread, which reads the request head,
 * records it, wakes the tests waiting for it and then runs the script for that connection. The
 * request list and the list of open descriptors are shared between threads under one mutex.
 * Shutdown relies on an order: stop accepting first, then break the open connections, then join
 * the workers.
 */
#include "loopback_sse_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace quon::testing {

namespace {

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

// One send may take only part of the bytes, so the loop drops what went out and sends the rest.
// MSG_NOSIGNAL turns a broken connection into an error return where a SIGPIPE would end the test
// process.
bool ServerConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Only shuts the socket down. The descriptor stays open and listed until serve() closes it, so its
// number cannot be reused while others still refer to it.
void ServerConnection::close() { ::shutdown(fd_, SHUT_RDWR); }

void ServerConnection::reset() {
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::shutdown(fd_, SHUT_RD);
  // Closing with a zero linger sends RST; the server's own close of this fd is skipped.
  int fd = std::exchange(fd_, -1);
  {
    // The descriptor leaves the list before it is closed; otherwise the destructor could shut down
    // an unrelated socket that was given the same number.
    std::lock_guard lock(server_.mutex_);
    std::erase(server_.open_fds_, fd);
  }
  ::close(fd);
}

// Polls in slices of 10 ms so that a stopping server is noticed soon. Bytes the peer sends
// meanwhile are read and dropped. After reset() the descriptor is -1 and this returns false at
// once.
bool ServerConnection::hold(std::chrono::milliseconds at_most) {
  const auto deadline = std::chrono::steady_clock::now() + at_most;
  while (fd_ >= 0 && !server_.stopping() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0) {
      char buf[512];
      ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    }
  }
  return false;
}

LoopbackSseServer::LoopbackSseServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread starts last because it uses the listening socket set up above. Clients that connect
  // before the first accept wait in the listen backlog.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackSseServer::~LoopbackSseServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Once the acceptor has ended, no descriptor or worker can be added, so the steps below see
  // complete lists.
  acceptor_.join();
  ::close(listen_fd_);
  {
    std::lock_guard lock(mutex_);
    // Wakes workers blocked in recv or send on their connection.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without the mutex, since a finishing worker takes it to remove its descriptor and would
  // otherwise deadlock.
  for (auto& worker : workers_) worker.join();
}

std::string LoopbackSseServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> LoopbackSseServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackSseServer::wait_for_requests(std::size_t n, std::chrono::milliseconds at_most) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, at_most, [&] { return requests_.size() >= n; });
}

void LoopbackSseServer::accept_loop() {
  for (std::size_t index = 0;; ++index) {
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    if (stopping_) {
      ::close(fd);
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Held until the worker exists, so the descriptor is listed before that worker can try to
    // remove it.
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

void LoopbackSseServer::serve(int fd, std::size_t index) {
  ServerConnection connection(*this, fd, index);
  std::string head;
  char buf[1024];
  // Searches the whole text after each read, so an end marker split over two reads is still found.
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  // A peer that leaves before its head is complete is not recorded and runs no script, though it
  // has used up an index.
  if (head.find("\r\n\r\n") != std::string::npos) {
    connection.request_ = parse_request_head(head);
    {
      // Recorded before the script runs, so a client that has its answer can count on the request
      // being listed.
      std::lock_guard lock(mutex_);
      requests_.push_back(connection.request_);
    }
    arrived_.notify_all();
    // With two scripts, connections 0, 1, 2 and 3 run scripts 0, 1, 1 and 1. The list needs at
    // least one script.
    scripts_[std::min(index, scripts_.size() - 1)](connection);
  }
  if (connection.fd_ >= 0) {
    {
      std::lock_guard lock(mutex_);
      std::erase(open_fds_, connection.fd_);
    }
    ::shutdown(connection.fd_, SHUT_RDWR);
    ::close(connection.fd_);
  }
}

std::string LoopbackSseServer::empty_response(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Gives no Content-Length, so the body lasts until the connection closes.
std::string LoopbackSseServer::event_stream_head() {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
}

LoopbackSseServer::Script LoopbackSseServer::respond(int status) {
  return [status](ServerConnection& c) {
    c.write(empty_response(status));
    c.close();
  };
}

LoopbackSseServer::Script LoopbackSseServer::stream_then_close(std::string body) {
  return [body = std::move(body)](ServerConnection& c) {
    c.write(event_stream_head() + body);
    c.close();
  };
}

LoopbackSseServer::Script LoopbackSseServer::stream_then_hold(std::string body) {
  return [body = std::move(body)](ServerConnection& c) {
    c.write(event_stream_head() + body);
    c.hold();
  };
}

}  // namespace quon::testing
