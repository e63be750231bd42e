#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace quon::revision_stream {

// A GET whose body is read piece by piece as it arrives.
struct StreamRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Bounds the whole exchange, body included; none for a long-lived stream.
  std::optional<std::chrono::milliseconds> timeout;

  friend bool operator==(const StreamRequest&, const StreamRequest&) = default;
};

// One wait for the body: the bytes of the next chunk, the end of the body, a read failure with
// the client's text, the wait's limit running out, or the stop token firing.
struct BodyRead {
  enum class Kind { Chunk, End, Failed, TimedOut, Stopped };
  Kind kind = Kind::End;
  std::string bytes;  // Chunk: the bytes; Failed: the error text
};

// A response whose head has arrived.
class StreamResponse {
 public:
  virtual ~StreamResponse() = default;
  virtual std::uint16_t status() const = 0;
  // Waits at most `limit` for the next chunk; a stop request ends the wait at once.
  virtual BodyRead next_chunk(std::stop_token stop, std::chrono::nanoseconds limit) = 0;
};

// Sends stream requests. Safe to share between threads.
class StreamClient {
 public:
  virtual ~StreamClient() = default;
  // Sends the request and waits for the response head, at most head_limit; the client's error
  // text when sending fails, when the head does not come in time or when `stop` fires.
  virtual std::expected<std::unique_ptr<StreamResponse>, std::string> open(const StreamRequest& request,
                                                                           std::stop_token stop,
                                                                           std::chrono::nanoseconds head_limit) = 0;
};

}  // namespace quon::revision_stream
