/*
 * Turns the result of a connection attempt into a wait. The caller owns one counter and passes it
 * by reference, so refused statuses and short-lived streams move along the same row of delays.
 */
#include "revision_stream/handshake.hpp"

#include <algorithm>
#include <limits>

namespace quon::revision_stream {

std::chrono::milliseconds take_backoff_delay(std::uint64_t& attempt, const BackoffTable& table) {
  // With the four-entry table, attempts 0, 1 and 2 pick those entries, and attempt 3 or 50 picks
  // the last.
  const auto index = static_cast<std::size_t>(std::min<std::uint64_t>(attempt, table.size() - 1));
  if (attempt < std::numeric_limits<std::uint64_t>::max()) ++attempt;
  return table[index];
}

HandshakeOutcome check_handshake(std::uint16_t status, std::uint64_t& attempt, const BackoffTable& table) {
  switch (status) {
    case 200:
      return {HandshakeOutcome::Kind::Live, {}, {}};
    case 401:
      return {HandshakeOutcome::Kind::Closed, {}, "stream 401: token invalid"};
    case 404:
      return {HandshakeOutcome::Kind::Closed, {}, "stream 404: old daemon without endpoint"};
    default:
      return {HandshakeOutcome::Kind::Backoff, take_backoff_delay(attempt, table), {}};
  }
}

std::chrono::milliseconds backoff_after_live(std::uint64_t& attempt, std::chrono::nanoseconds lived,
                                             std::chrono::nanoseconds stable, const BackoffTable& table) {
  // Resetting comes before taking the delay, so the counter is 1 afterwards, not 0.
  if (lived >= stable) attempt = 0;
  return take_backoff_delay(attempt, table);
}

}  // namespace quon::revision_stream
