#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace quon::revision_stream {

using BackoffTable = std::array<std::chrono::milliseconds, 4>;

// Consecutive failures wait 1 s, 5 s, 30 s, then 2 min for every further one.
inline constexpr BackoffTable RECONNECT_BACKOFF_MS = {std::chrono::milliseconds(1000), std::chrono::milliseconds(5000),
                                                      std::chrono::milliseconds(30000),
                                                      std::chrono::milliseconds(120000)};

// How long a live stream must have stayed open for the waits to start over at 1 s: a service that
// accepts the stream and drops it at once would otherwise be asked again every second for ever.
inline constexpr std::chrono::milliseconds kStableStream{10000};

// The longest wait for the next chunk of a live stream.
inline constexpr std::chrono::milliseconds HEARTBEAT_TIMEOUT{30000};

// The judgement of the stream request's status.
struct HandshakeOutcome {
  enum class Kind { Live, Backoff, Closed };
  Kind kind = Kind::Live;
  std::chrono::milliseconds delay{0};  // Backoff only
  std::string detail;                  // Closed only

  friend bool operator==(const HandshakeOutcome&, const HandshakeOutcome&) = default;
};

// The delay at min(attempt, 3); the counter then goes up by one and stays at its maximum.
std::chrono::milliseconds take_backoff_delay(std::uint64_t& attempt, const BackoffTable& table = RECONNECT_BACKOFF_MS);

// 200 is live (the counter stays: only a stream that stays open resets it); 401 and 404 close;
// anything else backs off.
HandshakeOutcome check_handshake(std::uint16_t status, std::uint64_t& attempt,
                                 const BackoffTable& table = RECONNECT_BACKOFF_MS);

// The wait before reconnecting after a live stream ended that had been open for `lived`: the
// counter starts over once it lived at least `stable`, else the waits go on growing.
std::chrono::milliseconds backoff_after_live(std::uint64_t& attempt, std::chrono::nanoseconds lived,
                                             std::chrono::nanoseconds stable = kStableStream,
                                             const BackoffTable& table = RECONNECT_BACKOFF_MS);

}  // namespace quon::revision_stream
