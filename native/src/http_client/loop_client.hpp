#pragma once

// HTTP exchanges driven by the GLib main loop of the thread that starts them. They have no
// thread of their own: a short request to a local service costs no hand-over between threads,
// and its answer arrives on the loop that asked. Answers are read whole; redirects are
// followed as the default client follows them.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http_client/client.hpp"

namespace quon::http_client {

// An answer read to its end.
struct BufferedResponse {
  int status = 0;
  Headers headers;  // of the final answer, in arrival order
  std::string url;  // after any redirects
  // Its bytes (at most the request's max_body_bytes), or why reading them failed after the head had arrived.
  std::expected<std::string, Error> body;

  std::optional<std::string> header(std::string_view name) const;
  // The body decoded by the charset of the content type (UTF-8 when none), ill-formed bytes replaced.
  std::expected<std::string, Error> text() const;
};

class LoopClient {
 public:
  using Done = std::function<void(std::expected<BufferedResponse, Error>)>;

  // The client of the calling thread's main loop while that thread runs it (it owns the
  // thread-default main context); null on any other thread.
  static LoopClient* current();

  // Starts the request. done runs once, on this loop and never before send has returned: with
  // the answer, or with why the request could not be sent or its head not be read.
  void send(Request request, Done done);

  ~LoopClient();
  LoopClient(const LoopClient&) = delete;
  LoopClient& operator=(const LoopClient&) = delete;

 private:
  struct Impl;
  explicit LoopClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quon::http_client
