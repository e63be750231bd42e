/*
 * Tests the pacing of revision frames at two levels. PacedRevisions is driven with made-up
 * moments, so its merging, ordering and limits are checked exactly and without sleeping.
 * RevisionPacer runs against the real clock, with its sends collected by a locked recorder that
 * the test can wait on.
 */
#include "revision_stream/revision_pacer.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "json/text_reader.hpp"

namespace quon::revision_stream {
namespace {

using namespace std::chrono_literals;
using Clock = PacedRevisions::Clock;

// A frame arriving at a moment (ms), or only the moment passing when the frame is empty.
struct Step {
  int at_ms;
  std::string frame;
};
// A payload sent at a moment; -1 for the flush at the end.
struct Sent {
  int at_ms;
  std::string payload;
  friend bool operator==(const Sent&, const Sent&) = default;
};

// Payloads are compared as text, so these strings must match the pacer's output exactly, including
// the order of members and the lack of spaces.
std::string leads(int revision) { return R"({"domain":"leads","revision":)" + std::to_string(revision) + "}"; }
std::string tasks(int revision) { return R"({"domain":"tasks","revision":)" + std::to_string(revision) + "}"; }

// Plays the steps against a 10 ms interval. Each step adds its frame before it asks for a payload,
// so a frame can go out at the moment it arrives, and a step yields at most one payload.
std::vector<Sent> pace(const std::vector<Step>& steps, bool flush) {
  PacedRevisions paced(10ms);
  const Clock::time_point zero{};
  std::vector<Sent> sent;
  for (const auto& step : steps) {
    const auto now = zero + std::chrono::milliseconds(step.at_ms);
    if (!step.frame.empty()) {
      EXPECT_TRUE(paced.add(*json::parse_json(step.frame)));
    }
    if (auto payload = paced.take(now)) sent.push_back({step.at_ms, *payload});
  }
  // Takes what is still waiting without regard to the interval.
  if (flush) {
    for (auto& payload : paced.take_all()) sent.push_back({-1, payload});
  }
  return sent;
}

TEST(PacedRevisions, SendsOneFramePerIntervalWithTheNewestRevisionOfEachDomain) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    bool flush;
    std::vector<Sent> sent;
  };
  // In the burst case revision 1 goes at 0 ms; 2, 3 and 4 share one place, so nothing is due at 9,
  // revision 4 goes at 10 and nothing is left at 20. In the case with two domains, tasks 1 is the
  // first of its domain and keeps its own place, so tasks 2 waits behind it. Tasks 3 then replaces
  // tasks 2 in that place, ahead of leads 2, which leads 3 replaces. The result is tasks 1 at 10,
  // tasks 3 at 20 and leads 3 at 30.
  const std::vector<Case> cases = {
      {"frames an interval apart go at once",
       {{0, leads(1)}, {10, leads(2)}, {25, tasks(1)}},
       false,
       {{0, leads(1)}, {10, leads(2)}, {25, tasks(1)}}},
      {"a burst: the first at once, the newest when its turn comes",
       {{0, leads(1)}, {1, leads(2)}, {2, leads(3)}, {3, leads(4)}, {9, ""}, {10, ""}, {20, ""}},
       false,
       {{0, leads(1)}, {10, leads(4)}}},
      {"a lower revision arriving later leaves the greater one",
       {{0, leads(1)}, {1, leads(5)}, {2, leads(3)}, {10, ""}},
       false,
       {{0, leads(1)}, {10, leads(5)}}},
      {"a revision that is not a number takes the place",
       {{0, leads(1)}, {1, leads(5)}, {2, R"({"domain":"leads","revision":"6"})"}, {10, ""}},
       false,
       {{0, leads(1)}, {10, R"({"domain":"leads","revision":"6"})"}}},
      {"the kept frame keeps its own members",
       {{0, leads(1)}, {1, R"({"domain":"leads","revision":3,"ids":[7]})"}, {2, leads(2)}, {10, ""}},
       false,
       {{0, leads(1)}, {10, R"({"domain":"leads","ids":[7],"revision":3})"}}},
      {"domains wait in arrival order, a domain's first frame never merged",
       {{0, leads(1)},
        {1, tasks(1)},
        {2, tasks(2)},
        {3, leads(2)},
        {4, tasks(3)},
        {5, leads(3)},
        {10, ""},
        {20, ""},
        {30, ""},
        {40, ""}},
       false,
       {{0, leads(1)}, {10, tasks(1)}, {20, tasks(3)}, {30, leads(3)}}},
      {"frames without a domain merge with one another",
       {{0, "[1]"}, {1, "[2]"}, {2, R"("x")"}, {3, R"({"revision":4})"}, {4, "null"}, {10, ""}},
       false,
       {{0, "[1]"}, {10, "null"}}},
      {"the end of a live phase sends what waits at once",
       {{0, leads(1)}, {1, tasks(1)}, {2, leads(2)}, {3, leads(3)}},
       true,
       {{0, leads(1)}, {-1, tasks(1)}, {-1, leads(3)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pace(c.steps, c.flush), c.sent);
  }
}

TEST(PacedRevisions, DropsFramesPastTheBoundOfWaitingDomains) {
  PacedRevisions paced(10ms);
  auto frame = [](int domain) {
    return *json::parse_json(R"({"domain":"d)" + std::to_string(domain) + R"(","revision":1})");
  };
  // Sent straight away, so nothing is waiting when the loop below fills every place with domains 1
  // to kMaxWaitingFrames.
  ASSERT_TRUE(paced.add(frame(0)));
  ASSERT_TRUE(paced.take(Clock::time_point{}).has_value());
  for (std::size_t d = 1; d <= kMaxWaitingFrames; ++d) ASSERT_TRUE(paced.add(frame(static_cast<int>(d))));
  // The number must lie above kMaxWaitingFrames, or this would be a domain that is already
  // waiting.
  EXPECT_FALSE(paced.add(frame(1000))) << "a new domain finds no room";
  EXPECT_TRUE(paced.add(frame(static_cast<int>(kMaxWaitingFrames)))) << "a waiting domain's frame still merges";
  // Neither the refused frame nor the repeated domain has added a place.
  EXPECT_EQ(paced.take_all().size(), kMaxWaitingFrames);
}

// What the pacer sent, and when.
class Sends {
 public:
  // The returned function keeps a pointer to this object, so the recorder must outlive the pacer.
  // The tests declare it first for that reason: locals are destroyed in reverse order.
  RevisionPacer::Send sender() {
    return [this](std::string payload) {
      {
        std::lock_guard lock(mutex_);
        sent_.push_back({std::move(payload), Clock::now()});
      }
      changed_.notify_all();
    };
  }
  // Gives up after 10 s and returns false, so a pacer that never sends fails the test instead of
  // hanging it.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return sent_.size() >= n; });
  }
  std::vector<std::pair<std::string, Clock::time_point>> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Clock::time_point>> sent_;
};

// Three frames are added but only two sends awaited, because revision 3 can replace revision 2
// while it waits. The loop at the end covers any further send too: the second may not be seen
// before 50 ms after the start, a third not before 100 ms.
TEST(RevisionPacer, SendsAWaitingFrameWhenItsTurnComes) {
  Sends sends;
  RevisionPacer pacer(sends.sender(), 50ms);
  const auto start = Clock::now();
  for (int revision = 1; revision <= 3; ++revision) ASSERT_TRUE(pacer.add(*json::parse_json(leads(revision))));
  ASSERT_TRUE(sends.wait_for(2));
  const auto sent = sends.sent();
  EXPECT_EQ(sent.front().first, leads(1)) << "the first at once";
  EXPECT_EQ(sent.back().first, leads(3)) << "the newest last";
  // The pacer spaces the moments it sends; a send is seen a little after its moment, the first
  // perhaps later than the next, so only the time since the start bounds what was seen.
  for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i].second - start, static_cast<int>(i) * 50ms);
}

TEST(RevisionPacer, AFrameStillWaitingIsDroppedWithThePacer) {
  Sends sends;
  {
    // With an interval of an hour the second frame cannot come due during the test, so it is still
    // waiting when the scope ends and destroys the pacer.
    RevisionPacer pacer(sends.sender(), std::chrono::hours(1));
    ASSERT_TRUE(pacer.add(*json::parse_json(leads(1))));
    ASSERT_TRUE(pacer.add(*json::parse_json(leads(2))));
  }
  // One send shows both halves: the first frame went out, and destroying the pacer did not flush
  // the second.
  ASSERT_EQ(sends.sent().size(), 1u);
  EXPECT_EQ(sends.sent().front().first, leads(1));
}

}  // namespace
}  // namespace quon::revision_stream
