#pragma once

// The two process-wide HTTP clients through which every request to the local services goes.
// A request is sent and its answer read on the calling thread; connections are pooled per
// client and reused by whichever thread sends next.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_client/redirect_policy.hpp"

namespace quon::http_client {

// Whole bodies are held in memory; beyond this the read fails rather than exhaust it.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // Sent as the request body with a Content-Length; absent sends none (a POST then sends an empty body).
  std::optional<std::string> body;
  // Bounds the whole exchange, redirects included, from connecting until the body has been read.
  std::optional<std::chrono::milliseconds> timeout;
  // The largest body read whole (bytes(), text(), the loop client): a larger one is refused as
  // soon as its length is announced, else once that much has arrived.
  std::size_t max_body_bytes = kMaxBodyBytes;
};

enum class ErrorKind {
  invalid_request,  // the URL or a header value cannot be sent
  transport,        // connecting, sending or receiving failed
  timed_out,        // the request's time-out expired
  too_many_redirects,
  body_too_large,
  aborted,  // the caller's stop token was triggered
};

struct Error {
  ErrorKind kind = ErrorKind::transport;
  std::string message;
};

class Client;

// An answer whose status and headers have arrived; its body is read on demand. Dropping it
// before the body is read ends the exchange and closes the connection.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const;
  // The headers of the final answer, in arrival order.
  const Headers& headers() const;
  // Values of every header with this name (case-insensitive), in arrival order.
  std::vector<std::string> header_values(std::string_view name) const;
  std::optional<std::string> header(std::string_view name) const;
  // The URL of the answer, after any redirects.
  const std::string& url() const;

  // The next chunk of the body as it arrives; nullopt at its end. Waits end at once when the
  // stop token given to send is triggered.
  std::expected<std::optional<std::string>, Error> next_chunk();
  // The rest of the body as bytes, at most the request's max_body_bytes.
  std::expected<std::string, Error> bytes();
  // The rest of the body decoded by the charset of the content type (UTF-8 when none),
  // ill-formed bytes replaced.
  std::expected<std::string, Error> text();

 private:
  friend class Client;
  struct Exchange;
  explicit Response(std::unique_ptr<Exchange> exchange);
  std::unique_ptr<Exchange> exchange_;
};

class Client {
 public:
  explicit Client(RedirectPolicy policy);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and waits for the final answer's status and headers. Redirects are
  // followed as the client's policy says.
  std::expected<Response, Error> send(Request request, std::stop_token stop = {});

 private:
  friend class Response;
  struct Pool;
  std::shared_ptr<Pool> pool_;
  RedirectPolicy policy_;
};

// Built on first use, once per process; never replaced.
Client& no_redirect_client();
Client& default_redirect_client();

}  // namespace quon::http_client
