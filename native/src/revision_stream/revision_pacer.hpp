#pragma once

// Revision frames on their way to the page, at most one event per display frame. A burst of
// frames would otherwise cost one call into the page's process each: the page only needs the
// newest revision of each domain, so frames that wait for their turn merge by domain.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "json/json_value.hpp"

namespace quon::revision_stream {

// One display frame at 60 per second.
inline constexpr std::chrono::nanoseconds kRevisionSignalInterval{16'666'667};
// Frames of distinct domains that may wait at once; a stream that names more is broken.
inline constexpr std::size_t kMaxWaitingFrames = 64;

// The decisions, without threads or clocks of their own.
// - A frame goes out at once when the last one went out an interval ago or more; otherwise it
//   waits, and the waiting frames go out one per interval, oldest first.
// - A waiting frame of the same domain (an object's string `domain`; frames without one count
//   as one domain) takes the newcomer's place: the one with the greater numeric `revision`
//   stays, or the newcomer when either has none. Members other than those two are the kept
//   frame's own.
// - The first frame of each domain the stream names is never merged: the page takes a domain's
//   first revision as its starting point and refreshes only on a later, greater one.
class PacedRevisions {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PacedRevisions(std::chrono::nanoseconds interval = kRevisionSignalInterval) : interval_(interval) {}

  // False when the frame was dropped because kMaxWaitingFrames frames wait already.
  bool add(json::Json frame);
  // The payload that may go out at `now`, if any.
  std::optional<std::string> take(Clock::time_point now);
  // When the next waiting frame may go out; none when nothing waits.
  std::optional<Clock::time_point> due() const;
  // Every waiting payload, oldest first, whatever the pace.
  std::vector<std::string> take_all();

 private:
  struct Waiting {
    std::optional<std::string> domain;
    json::Json frame;
    bool mergeable;
  };

  std::chrono::nanoseconds interval_;
  std::deque<Waiting> waiting_;
  std::set<std::string, std::less<>> seen_domains_;
  std::optional<Clock::time_point> last_sent_;
};

// PacedRevisions with a thread that sends the waiting frames when their turn comes. Every send
// happens under one lock, so payloads keep their order whichever thread sends them.
class RevisionPacer {
 public:
  using Send = std::function<void(std::string payload)>;

  explicit RevisionPacer(Send send, std::chrono::nanoseconds interval = kRevisionSignalInterval);
  // Stops the thread; what still waits is dropped.
  ~RevisionPacer();
  RevisionPacer(const RevisionPacer&) = delete;
  RevisionPacer& operator=(const RevisionPacer&) = delete;

  // Sends the frame at once when its turn has come, else leaves it waiting; false when dropped.
  bool add(json::Json frame);
  // Sends every waiting frame now.
  void flush();

 private:
  void run(std::stop_token stop);

  Send send_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  PacedRevisions frames_;
  std::jthread thread_;  // last: stopped and joined first
};

}  // namespace quon::revision_stream
