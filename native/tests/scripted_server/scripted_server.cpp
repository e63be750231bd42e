/*
 * Accepts loopback connections on one thread and gives each connection a worker thread that reads
 * requests, records them, asks the handler for a script and plays its steps onto the socket. The
 * script builders only queue steps; nothing is sent until a worker reaches them. One mutex guards
 * the handler, the records, the open descriptors and the worker list. Shutdown depends on order:
 * raise the stop flag, wake blocked reads and waits, join the acceptor, then join the workers.
 */
#include "scripted_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace quon::testing {

namespace {

// Sizes are compared first because this form of std::equal would read past the end of a shorter
// `b`. The bytes go through unsigned char since std::tolower is undefined for negative values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // departed peer into an error return; otherwise SIGPIPE would end the test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Status 200 with body "ok" and no headers gives "HTTP/1.1 200 Scripted", "Content-Length: 2", a
// blank line and "ok". A length given by the caller is sent as is and not compared with the body,
// so a script can announce more bytes than it writes.
std::string http_response(int status, std::string_view body, const HeaderList& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
  bool has_length = false;
  for (const auto& [name, value] : headers) {
    if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding")) has_length = true;
    out += name + ": " + value + "\r\n";
  }
  // An empty body still gets "Content-Length: 0", so a client on a kept connection knows the
  // answer is complete.
  if (!has_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

Script& Script::write(std::string bytes) {
  steps_.push_back({Kind::write, std::move(bytes), {}});
  return *this;
}

// Cuts are offsets from the start, expected in ascending order: one behind the last cut is
// skipped, one past the end is clamped. "abcdef" with cuts 2, 1, 9 queues "ab", a pause, "cdef", a
// pause and a last write of nothing.
Script& Script::write_split(std::string_view bytes, const std::vector<std::size_t>& cuts,
                            std::chrono::milliseconds gap) {
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    cut = std::min(cut, bytes.size());
    if (cut < from) continue;
    write(std::string(bytes.substr(from, cut - from)));
    pause(gap);
    from = cut;
  }
  return write(std::string(bytes.substr(from)));
}

Script& Script::pause(std::chrono::milliseconds delay) {
  steps_.push_back({Kind::pause, {}, delay});
  return *this;
}

Script& Script::hold() {
  steps_.push_back({Kind::hold, {}, {}});
  return *this;
}

Script& Script::close() {
  steps_.push_back({Kind::close, {}, {}});
  return *this;
}

Script& Script::reset() {
  steps_.push_back({Kind::reset, {}, {}});
  return *this;
}

Script respond(int status, std::string_view body, const HeaderList& headers) {
  return Script().write(http_response(status, body, headers));
}

Script redirect(int status, std::string_view location) {
  return respond(status, {}, {{"Location", std::string(location)}});
}

struct ScriptedServer::State {
  int listen_fd = -1;
  int port = 0;
  // Set under the mutex so that a thread about to wait on `stopped` can't miss the wake-up; atomic
  // because the loops also read it without the lock.
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::condition_variable stopped;
  Handler handler;
  std::vector<RecordedRequest> requests;
  // Descriptors the workers are serving, kept so that the destructor can shut them down and wake a
  // worker blocked in recv.
  std::set<int> open_fds;
  int connection_count = 0;
  std::thread acceptor;
  std::vector<std::thread> workers;

  // Reads one request; false at the end of the connection.
  bool read_request(int fd, std::string& buffer, RecordedRequest& request) {
    auto fill = [&]() {
      char chunk[8192];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    };
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return false;
    }
    // Parsing replaces the whole request, so the connection number is saved and put back.
    const int connection = request.connection;
    request = parse_request_head(std::string_view(buffer).substr(0, end));
    request.connection = connection;
    // The head is parsed first because the parser gets a view into this buffer. For "GET /
    // HTTP/1.1" without headers, `end` is 14 and 18 bytes go, the blank line included.
    buffer.erase(0, end + 4);
    // A request without Content-Length is taken to have no body; a chunked body is not decoded.
    std::size_t length = 0;
    if (auto cl = request.header("Content-Length")) length = std::stoul(*cl);
    while (buffer.size() < length) {
      if (!fill()) return false;
    }
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return true;
  }

  // True when the delay ran out with the server still running, so the script may go on; false once
  // the server is stopping. Without a delay it returns only on stop.
  bool wait_stop(std::optional<std::chrono::milliseconds> delay) {
    std::unique_lock lock(mutex);
    if (delay) return !stopped.wait_for(lock, *delay, [&] { return stopping.load(); });
    stopped.wait(lock, [&] { return stopping.load(); });
    return false;
  }

  void serve(int fd, int connection) {
    std::string buffer;
    bool open = true;
    while (open && !stopping) {
      RecordedRequest request;
      request.connection = connection;
      if (!read_request(fd, buffer, request)) break;
      Handler current;
      {
        // Recording comes before the answer, so a client that has its answer finds the request in
        // requests(). The handler is copied and then called without the lock, so it may itself use
        // the server's methods, and set_handler can replace it meanwhile.
        std::lock_guard lock(mutex);
        requests.push_back(request);
        current = handler;
      }
      // A script that ends with the connection still open leads back to reading the next request
      // on it.
      Script script = current ? current(request) : respond(404);
      for (const auto& step : script.steps()) {
        if (!open) break;
        switch (step.kind) {
          case Script::Kind::write:
            open = send_all(fd, step.bytes);
            break;
          case Script::Kind::pause:
            open = wait_stop(step.delay);
            break;
          case Script::Kind::hold:
            wait_stop(std::nullopt);
            open = false;
            break;
          case Script::Kind::close:
            ::shutdown(fd, SHUT_WR);
            open = false;
            break;
          case Script::Kind::reset: {
            // Lingering with a zero timeout makes the final close send a reset and drop unsent
            // bytes. The FIN of a normal close would look like an orderly end to the client.
            linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            open = false;
            break;
          }
        }
      }
    }
    {
      // The descriptor leaves the set before it is closed: the system may reuse the number at
      // once, and the destructor would then shut down someone else's socket.
      std::lock_guard lock(mutex);
      open_fds.erase(fd);
    }
    ::close(fd);
  }

  void accept_loop() {
    while (!stopping) {
      // The 50 ms limit bounds how long the acceptor takes to notice the stop flag when no one
      // connects.
      pollfd p{listen_fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd < 0) continue;
      // Without Nagle's delay small slices go out as they are written instead of being held back
      // and merged.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex);
      // Checked again under the lock: a connection accepted after the destructor went through
      // `open_fds` would never be shut down, and joining its worker could hang.
      if (stopping) {
        ::close(fd);
        break;
      }
      open_fds.insert(fd);
      int connection = ++connection_count;
      workers.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
  }
};

ScriptedServer::ScriptedServer(Handler handler) : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  state_->listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (state_->listen_fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(state_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one.
  address.sin_port = 0;
  if (::bind(state_->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listen_fd, 128) != 0) {
    throw std::runtime_error("bind or listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(state_->listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
  state_->port = ntohs(address.sin_port);
  // The thread holds a plain pointer, which stays valid because the destructor joins it before
  // `state_` is released.
  state_->acceptor = std::thread([state = state_.get()] { state->accept_loop(); });
}

ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    for (int fd : state_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  state_->stopped.notify_all();
  state_->acceptor.join();
  ::close(state_->listen_fd);
  // With the acceptor joined no worker can be added. The list is moved out so the joins run
  // without the mutex, which each worker needs to remove its descriptor before it ends.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state_->mutex);
    workers.swap(state_->workers);
  }
  for (auto& worker : workers) worker.join();
}

void ScriptedServer::set_handler(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handler = std::move(handler);
}

int ScriptedServer::port() const { return state_->port; }

std::string ScriptedServer::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::string closed_url() {
  // The URL is copied out before `gone` is destroyed and its listening socket closed.
  ScriptedServer gone;
  return gone.url();
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

int ScriptedServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connection_count;
}

// The connection count stays, so connection numbers keep rising across a clear.
void ScriptedServer::clear() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

}  // namespace quon::testing
