/*
 * Paces revision frames: a frame joins a queue or merges with a waiting one of its domain, and
 * leaves as compact JSON once the interval since the last paced send has passed. PacedRevisions
 * holds the queue and is told the time by its caller; RevisionPacer guards it with one mutex and
 * sends either on the adding thread or on its own. The send callback runs with that mutex held, so
 * it must not call back into the pacer.
 */
#include "revision_stream/revision_pacer.hpp"

#include <algorithm>

namespace quon::revision_stream {

namespace {

std::optional<std::string> domain_of(const json::Json& frame) {
  if (!frame.is_object()) return std::nullopt;
  auto domain = frame.find("domain");
  if (domain == frame.end() || !domain->is_string()) return std::nullopt;
  return domain->get<std::string>();
}

std::optional<double> revision_of(const json::Json& frame) {
  if (!frame.is_object()) return std::nullopt;
  auto revision = frame.find("revision");
  if (revision == frame.end() || !revision->is_number()) return std::nullopt;
  return revision->get<double>();
}

// The waiting frame keeps its place when its revision is the greater one.
bool replaces(const json::Json& newcomer, const json::Json& waiting) {
  auto ahead = revision_of(waiting);
  auto next = revision_of(newcomer);
  // On equal revisions the newcomer wins: with 7 waiting, 7 or 8 replaces it and 6 is discarded.
  return !ahead || !next || *next >= *ahead;
}

}  // namespace

bool PacedRevisions::add(json::Json frame) {
  std::optional<std::string> domain = domain_of(frame);
  bool first_of_domain = false;
  // A frame without a string domain skips this block, so it may merge from the start.
  if (domain && !seen_domains_.contains(*domain)) {
    // Past the bound every domain counts as seen: its frames merge like any other.
    first_of_domain = seen_domains_.size() < kMaxWaitingFrames;
    if (first_of_domain) seen_domains_.insert(*domain);
  }
  if (!first_of_domain) {
    auto same = std::find_if(waiting_.begin(), waiting_.end(),
                             [&](const Waiting& w) { return w.mergeable && w.domain == domain; });
    if (same != waiting_.end()) {
      if (replaces(frame, same->frame)) same->frame = std::move(frame);
      // A newcomer discarded as older also reports true, since the waiting frame already covers
      // it.
      return true;
    }
  }
  if (waiting_.size() >= kMaxWaitingFrames) return false;
  waiting_.push_back(Waiting{std::move(domain), std::move(frame), !first_of_domain});
  return true;
}

std::optional<PacedRevisions::Clock::time_point> PacedRevisions::due() const {
  if (waiting_.empty()) return std::nullopt;
  // Before the first paced send, the earliest time point makes a frame due whatever the clock
  // reads.
  if (!last_sent_) return Clock::time_point::min();
  return *last_sent_ + std::chrono::duration_cast<Clock::duration>(interval_);
}

std::optional<std::string> PacedRevisions::take(Clock::time_point now) {
  auto when = due();
  if (!when || now < *when) return std::nullopt;
  std::string payload = json::dump_compact(waiting_.front().frame);
  waiting_.pop_front();
  last_sent_ = now;
  return payload;
}

// Leaves last_sent_ untouched, so emptying the queue this way does not push back the next paced
// frame.
std::vector<std::string> PacedRevisions::take_all() {
  std::vector<std::string> payloads;
  payloads.reserve(waiting_.size());
  for (const auto& w : waiting_) payloads.push_back(json::dump_compact(w.frame));
  waiting_.clear();
  return payloads;
}

RevisionPacer::RevisionPacer(Send send, std::chrono::nanoseconds interval)
    : send_(std::move(send)), frames_(interval), thread_([this](std::stop_token stop) { run(stop); }) {}

RevisionPacer::~RevisionPacer() {
  thread_.request_stop();
  changed_.notify_all();
}

bool RevisionPacer::add(json::Json frame) {
  std::lock_guard lock(mutex_);
  // While frames wait, the thread already sleeps until the next one's turn: only a first
  // waiting frame needs to wake it.
  const bool others_wait = frames_.due().has_value();
  if (!frames_.add(std::move(frame))) return false;
  // The payload taken is the oldest waiting frame, which need not be the one just added.
  if (auto payload = frames_.take(PacedRevisions::Clock::now())) {
    send_(std::move(*payload));
  } else if (!others_wait) {
    changed_.notify_all();
  }
  return true;
}

void RevisionPacer::flush() {
  std::lock_guard lock(mutex_);
  for (auto& payload : frames_.take_all()) send_(std::move(payload));
}

void RevisionPacer::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (auto when = frames_.due()) {
      // The predicate stays false so that a notification cannot end this wait early; only the
      // deadline or a stop does.
      changed_.wait_until(lock, stop, *when, [&] { return false; });
    } else {
      changed_.wait(lock, stop, [&] { return frames_.due().has_value(); });
    }
    if (stop.stop_requested()) return;
    // A flush may have emptied the queue during the wait; take then returns nothing and the loop
    // goes back to the untimed wait.
    if (auto payload = frames_.take(PacedRevisions::Clock::now())) send_(std::move(*payload));
  }
}

}  // namespace quon::revision_stream
