/*
 * Runs the background stream task against a loopback HTTP server and checks the events it emits to
 * the app, the waits it asks for between attempts and the requests it sends. The server plays one
 * script per connection and repeats the last for further connections, so a script list lays out
 * the course of a test. A test starts a task through a slot, waits until enough events, requests
 * or waits are recorded, and compares the record. Tests that loop over cases give each case its
 * own app and server but share the fixture's slot, so a case's task has to end before its locals
 * go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "loopback_sse_server.hpp"
#include "revision_stream/shared_client_stream.hpp"
#include "revision_stream/start_revision_stream.hpp"
#include "test_app.hpp"

namespace quon::revision_stream {
namespace {

using namespace std::chrono_literals;
using quon::testing::LoopbackSseServer;
using quon::testing::RecordedEvent;
using quon::testing::ServerConnection;
using quon::testing::signal_event;
using quon::testing::state_event;
using quon::testing::TestApp;
using Events = std::vector<RecordedEvent>;

// One complete event: the empty line at its end is what dispatches it. kFramePayload repeats its
// data text, so the two have to change together.
const std::string kFrame = "event: revision\ndata: {\"domain\":\"leads\",\"revision\":7}\n\n";
const std::string kFramePayload = "{\"domain\":\"leads\",\"revision\":7}";

// Records every back-off wait and how many events had gone out when it began, and sleeps a
// thousandth of it so the cases run in milliseconds.
class SleepRecorder {
 public:
  // Keeps a reference to the event record, so the app that owns the record has to outlive this
  // recorder.
  explicit SleepRecorder(const quon::testing::RecordingEvents& events) : events_(events) {}

  // The returned function captures this object, so the recorder has to outlive every task that was
  // given the function.
  std::function<bool(std::stop_token, std::chrono::nanoseconds)> sleeper() {
    return [this](std::stop_token stop, std::chrono::nanoseconds d) {
      {
        // Both lists grow under one lock, so index i in delays_ and in events_before_ belongs to
        // the same wait.
        std::lock_guard lock(mutex_);
        delays_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
        events_before_.push_back(events_.events().size());
      }
      changed_.notify_all();
      // A wait of 120 s is recorded as 120000 but lasts 120 ms. The stop token is passed on, so an
      // abort still cuts the shortened wait.
      return framework::Runtime::sleep_for(stop, d / 1000);
    };
  }

  // Returns true once n waits have begun, not ended, because the sleeper records before it sleeps.
  // After ten seconds without them it returns false.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return delays_.size() >= n; });
  }
  std::vector<long long> delays(std::size_t n) {
    std::lock_guard lock(mutex_);
    // The clamp makes a record that is too short show up as an unequal list instead of a read past
    // its end.
    return {delays_.begin(), delays_.begin() + static_cast<std::ptrdiff_t>(std::min(n, delays_.size()))};
  }
  // Gives, for the first n waits, the number of events already out. A first entry of 2 means the
  // opening event and the one with the failure detail both preceded the wait.
  std::vector<std::size_t> events_before(std::size_t n) {
    std::lock_guard lock(mutex_);
    return {events_before_.begin(),
            events_before_.begin() + static_cast<std::ptrdiff_t>(std::min(n, events_before_.size()))};
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return delays_.size();
  }

 private:
  const quon::testing::RecordingEvents& events_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<long long> delays_;
  std::vector<std::size_t> events_before_;
};

// Polls each millisecond and returns false once the deadline has passed, so a task that hangs
// fails its test instead of blocking the run.
bool finishes(const framework::TaskHandle& task, std::chrono::milliseconds at_most = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + at_most;
  while (!task.is_finished()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Lets a test compare the opening events while the task is still adding more; a shorter list comes
// back as it is.
Events first(const Events& events, std::size_t n) {
  return {events.begin(), events.begin() + static_cast<std::ptrdiff_t>(std::min(n, events.size()))};
}

class StreamTaskTest : public ::testing::Test {
 protected:
  // sleeps binds to the event record of t, so t has to stay declared before it: members are built
  // in that order and destroyed in reverse.
  StreamTaskTest() : sleeps(t.events()) {
    settings.client = shared_client_stream();
    settings.head_limit = 10s;
    settings.sleep = sleeps.sleeper();
  }
  // Stops each recorded task while the app, the recorder and the slot still exist, since members
  // are destroyed only after this body. The wait after the abort holds the teardown until the task
  // has left them.
  ~StreamTaskTest() override {
    for (auto& task : tasks) {
      task.abort();
      task.wait();
    }
  }

  framework::TaskHandle start(std::optional<std::string> token, StreamSettings with) {
    auto started = start_stream_task(slot, t.app(), std::move(token), std::move(with));
    if (!started) {
      // ADD_FAILURE is used because the ASSERT macros return without a value and this function has
      // to return one. The caller then gets an empty handle.
      ADD_FAILURE() << started.error();
      return {};
    }
    tasks.push_back(*started);
    return *started;
  }
  framework::TaskHandle start(std::optional<std::string> token = std::nullopt) {
    return start(std::move(token), settings);
  }

  TestApp t;
  SleepRecorder sleeps;
  StreamSettings settings;
  // Shared by the starts of one test: starting again through the same slot ends the task that was
  // started before.
  BridgeSlot slot;
  // Handles for the teardown, so a test that leaves early on a failed assertion does not leave its
  // task running.
  std::vector<framework::TaskHandle> tasks;
};

// A status that ends the task for good, with the detail its last event carries.
struct ClosingCase {
  int status;
  std::string detail;
};

TEST_F(StreamTaskTest, UnauthorizedAndMissingEndpointCloseWithoutReconnecting) {
  for (const auto& c :
       {ClosingCase{401, "stream 401: token invalid"}, ClosingCase{404, "stream 404: old daemon without endpoint"}}) {
    SCOPED_TRACE(c.status);
    TestApp app;
    LoopbackSseServer server({LoopbackSseServer::respond(c.status)});
    app.set_data_service_url(server.base_url());
    ::testing::internal::CaptureStderr();
    // Started directly rather than through start, because the task belongs to this case's own app
    // and not to the fixture's.
    auto task = start_stream_task(slot, app.app(), std::nullopt, settings);
    ASSERT_TRUE(task);
    ASSERT_TRUE(finishes(*task)) << "the task ends by itself";
    // Read only after the task has ended, so its diagnostics are complete; the comparison below
    // then also shows that nothing else was written to stderr.
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(app.events().events(),
              (Events{state_event("reconnecting", "null"), state_event("closed", "\"" + c.detail + "\"")}));
    // One request and no recorded wait show together that the task neither retried nor was about
    // to.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(sleeps.count(), 0u);
    EXPECT_EQ(diagnostics, "[revision_stream] handshake status=" + std::to_string(c.status) + "\n");
  }
}

TEST_F(StreamTaskTest, OtherStatusesBackOffOneFiveThirtyThenTwoMinutes) {
  // The first connection gets 204 and later ones 503. A 204 is a success in HTTP, yet it backs off
  // here like an error.
  LoopbackSseServer server({LoopbackSseServer::respond(204), LoopbackSseServer::respond(503)});
  t.set_data_service_url(server.base_url());
  start("tok");
  ASSERT_TRUE(sleeps.wait_for(6));
  // The fourth wait reaches 120000 ms and later ones stay there, which is why six are compared.
  EXPECT_EQ(sleeps.delays(6), (std::vector<long long>{1000, 5000, 30000, 120000, 120000, 120000}));
  EXPECT_EQ(first(t.events().events(), 4),
            (Events{state_event("reconnecting", "null"), state_event("reconnecting", "\"status 204\""),
                    state_event("reconnecting", "\"status 503\""), state_event("reconnecting", "\"status 503\"")}));
  // Each detailed "reconnecting" goes out before its wait begins.
  EXPECT_EQ(sleeps.events_before(4), (std::vector<std::size_t>{2, 3, 4, 5}));
  // Every attempt, not just the first, has to carry the token given at the start.
  for (const auto& request : server.requests()) EXPECT_EQ(request.header("Authorization"), "Bearer tok");
}

// Only a stream that stayed open a while starts the waits over: a service that accepts the stream
// and drops it at once is not asked again every second.
TEST_F(StreamTaskTest, OnlyAStreamThatStayedOpenResetsTheCounter) {
  struct Case {
    std::string name;
    std::chrono::seconds open_for;  // on the stream's clock
    std::vector<long long> delays;
  };
  // Both cases meet 503, 503, a live stream, then 503 again. The first two waits are 1000 and
  // 5000. A stream dropped at once adds the third step, 30000, and then 120000; one open for ten
  // seconds goes back to 1000, followed by 5000 and 30000.
  const Case cases[] = {
      {"dropped at once", 0s, {1000, 5000, 30000, 120000, 120000}},
      {"open ten seconds", 10s, {1000, 5000, 1000, 5000, 30000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    SleepRecorder recorder(app.events());
    LoopbackSseServer server({LoopbackSseServer::respond(503), LoopbackSseServer::respond(503),
                              LoopbackSseServer::stream_then_close(kFrame), LoopbackSseServer::respond(503)});
    app.set_data_service_url(server.base_url());
    StreamSettings with = settings;
    with.sleep = recorder.sleeper();
    // The clock moves only when the stream is looked at: by open_for from its opening to its end.
    auto ticks = std::make_shared<std::atomic<int>>(0);
    // Call number n, counted from zero, returns n times the step, so two looks in a row lie
    // exactly open_for apart: 0 s and 10 s, or the same moment twice. The counter is shared
    // because the function is copied along with the settings, and atomic because the task calls it
    // from outside the test's thread.
    with.now = [ticks, step = c.open_for] { return std::chrono::steady_clock::time_point(ticks->fetch_add(1) * step); };
    auto task = start_stream_task(slot, app.app(), std::nullopt, with);
    ASSERT_TRUE(task);
    // Registered before the next assertion, so the teardown stops the task even if the case fails
    // halfway.
    tasks.push_back(*task);
    ASSERT_TRUE(recorder.wait_for(5));
    task->abort();
    ASSERT_TRUE(finishes(*task));
    EXPECT_EQ(recorder.delays(5), c.delays);
    // Eight events are out when the fifth wait begins: the opening one, two refusals, live, the
    // signal, the end and two more refusals. Waiting for five waits therefore makes this
    // comparison complete.
    EXPECT_EQ(first(app.events().events(), 8),
              (Events{state_event("reconnecting", "null"), state_event("reconnecting", "\"status 503\""),
                      state_event("reconnecting", "\"status 503\""), state_event("live", "null"),
                      signal_event(kFramePayload), state_event("reconnecting", "\"Eof\""),
                      state_event("reconnecting", "\"status 503\""), state_event("reconnecting", "\"status 503\"")}));
  }
}

struct UnreachableCase {
  std::string name;
  std::string url;
  std::string detail_start;
};

TEST_F(StreamTaskTest, UnreachableServiceRetriesWithTheClientText) {
  std::uint16_t closed_port;
  {
    // Lives just long enough to be given a port. Once the scope closes, nothing listens there and
    // a connection is refused.
    LoopbackSseServer gone({LoopbackSseServer::respond(200)});
    closed_port = gone.port();
  }
  // The expected starts are JSON text. The URL is quoted inside the detail, so its quote mark
  // appears escaped, as a backslash and a quote.
  const std::vector<UnreachableCase> cases = {
      {"nothing listening", "http://127.0.0.1:" + std::to_string(closed_port), "\"Failed to connect"},
      {"not an absolute URL", "127.0.0.1:" + std::to_string(closed_port), "\"invalid URL \\\"127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    SleepRecorder recorder(app.events());
    StreamSettings with = settings;
    with.sleep = recorder.sleeper();
    app.set_data_service_url(c.url);
    auto task = start_stream_task(slot, app.app(), std::nullopt, with);
    ASSERT_TRUE(task);
    tasks.push_back(*task);
    ASSERT_TRUE(recorder.wait_for(6));
    task->abort();
    ASSERT_TRUE(finishes(*task));
    // A failure to send takes the same steps as a refused status, and so does a URL that no retry
    // can mend: the task keeps trying.
    EXPECT_EQ(recorder.delays(6), (std::vector<long long>{1000, 5000, 30000, 120000, 120000, 120000}));
    auto events = app.events().events();
    // Guards the indexing below. At the sixth wait seven events are out: the opening one and one
    // for each failed attempt.
    ASSERT_GE(events.size(), 7u);
    EXPECT_EQ(events[0], state_event("reconnecting", "null"));
    for (std::size_t i = 1; i < 7; ++i) {
      // Only the start of the detail is compared, since the text after it comes from the HTTP
      // client.
      EXPECT_EQ(events[i].name, "revision-signal-state");
      EXPECT_TRUE(events[i].payload.starts_with("{\"state\":\"reconnecting\",\"detail\":" + c.detail_start))
          << events[i].payload;
    }
  }
}

// An event stream that never ends its line, or its event, until the client leaves or far more
// than the limit has gone out.
LoopbackSseServer::Script endless(std::string start, std::string block) {
  // The script owns its strings through the moves, because it runs long after the arguments of
  // this function are gone.
  return [start = std::move(start), block = std::move(block)](ServerConnection& c) {
    if (!c.write(LoopbackSseServer::event_stream_head() + start)) return;
    // 64 MiB, which is 64 times the 1048576-byte limit. It keeps the server from writing forever
    // if the client should fail to hang up.
    constexpr std::size_t kBudget = std::size_t{64} << 20;
    // The body is empty because the write in the condition does the work; a false result means the
    // client has left.
    for (std::size_t sent = 0; sent < kBudget && c.write(block); sent += block.size()) {
    }
    c.close();
  };
}

// One way for a live stream to end. The heartbeat is short only where silence is meant to be the
// cause; elsewhere 30 s keeps it out of the way.
struct EndCase {
  std::string name;
  LoopbackSseServer::Script script;
  std::chrono::milliseconds heartbeat;
  Events live_phase;  // from "live" up to the reconnect's "reconnecting"
  std::string detail_start;
};

TEST_F(StreamTaskTest, EveryEndOfALiveStreamReconnectsAfterOneSecond) {
  // The endless line starts with 6 bytes and grows by 65536, so the sixteenth block takes it to
  // 1048582, past the limit. In the endless event each line stays short: 1048 data lines of 1000
  // bytes with 1047 joining line feeds make 1049047 bytes.
  const std::vector<EndCase> cases = {
      {"end of body",
       LoopbackSseServer::stream_then_close(kFrame),
       30s,
       {state_event("live", "null"), signal_event(kFramePayload)},
       "\"Eof\""},
      {"silence past the heartbeat",
       LoopbackSseServer::stream_then_hold(": hello\n" + kFrame),
       100ms,
       {state_event("live", "null"), signal_event(kFramePayload)},
       "\"HeartbeatTimeout\""},
      {"reset inside a chunk",
       [](ServerConnection& c) {
         // Written by hand because the reset has to fall inside a chunk, which needs control over
         // the chunk sizes.
         c.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
         char size[16];
         // Chunk sizes are hexadecimal: the 55 bytes of kFrame are announced as 37.
         std::snprintf(size, sizeof size, "%zx\r\n", kFrame.size());
         c.write(size + kFrame + "\r\n");
         // Announces 0x40, that is 64 bytes, but sends 30, so the chunk is still open when the
         // reset comes.
         c.write("40\r\nevent: revision\ndata: {\"lost\":");
         // Gives the client time to read the complete frame first; a reset can discard bytes that
         // have arrived but are not yet read.
         std::this_thread::sleep_for(20ms);
         c.reset();
       },
       30s,
       {state_event("live", "null"), signal_event(kFramePayload)},
       "\"ChunkError(\\\""},
      {"a line without end",
       endless(kFrame + "data: ", std::string(64 * 1024, 'x')),
       30s,
       {state_event("live", "null"), signal_event(kFramePayload)},
       "\"ProtocolError(\\\"line longer than 1048576 bytes\\\")\""},
      {"an event without end",
       endless(kFrame + "event: revision\n", "data: " + std::string(1000, 'x') + "\n"),
       30s,
       {state_event("live", "null"), signal_event(kFramePayload)},
       "\"ProtocolError(\\\"event longer than 1048576 bytes\\\")\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    SleepRecorder recorder(app.events());
    // The second connection stays open and silent, so the course ends with a new "live" and not
    // with another retry.
    LoopbackSseServer server({c.script, LoopbackSseServer::stream_then_hold("")});
    app.set_data_service_url(server.base_url());
    StreamSettings with = settings;
    with.sleep = recorder.sleeper();
    with.heartbeat = c.heartbeat;
    auto task = start_stream_task(slot, app.app(), "t", with);
    ASSERT_TRUE(task);
    tasks.push_back(*task);
    ASSERT_TRUE(server.wait_for_requests(2));
    // The three events beyond the live phase are the opening "reconnecting", the one that names
    // the end, and "live" after the reconnect.
    ASSERT_TRUE(app.events().wait_for_count(c.live_phase.size() + 3));
    task->abort();
    ASSERT_TRUE(finishes(*task));
    // Asks for two waits to show that there was just one, since the recorder returns fewer when
    // fewer exist.
    EXPECT_EQ(recorder.delays(2), std::vector<long long>{1000});
    auto events = app.events().events();
    ASSERT_EQ(events.size(), c.live_phase.size() + 3);
    EXPECT_EQ(events.front(), state_event("reconnecting", "null"));
    // Cuts off the opening event and the last two, which leaves exactly the live phase.
    EXPECT_EQ(Events(events.begin() + 1, events.end() - 2), c.live_phase);
    const auto& ended = events[events.size() - 2];
    EXPECT_TRUE(ended.payload.starts_with("{\"state\":\"reconnecting\",\"detail\":" + c.detail_start)) << ended.payload;
    EXPECT_EQ(events.back(), state_event("live", "null"));
  }
}

TEST_F(StreamTaskTest, ABurstReachesThePageAsOneSignalPerIntervalWithTheNewestRevision) {
  constexpr int kBurst = 200;
  std::string burst;
  for (int i = 1; i <= kBurst; ++i)
    burst += "event: revision\ndata: {\"domain\":\"leads\",\"revision\":" + std::to_string(i) + "}\n\n";
  LoopbackSseServer server({LoopbackSseServer::stream_then_close(burst), LoopbackSseServer::stream_then_hold("")});
  t.set_data_service_url(server.base_url());
  settings.signal_interval = 20ms;
  // Taken before the start, so every signal's time measured from here is at least its distance
  // from the first signal.
  const auto started = std::chrono::steady_clock::now();
  start();
  // The reconnect after the end shows that everything before it has gone out.
  ASSERT_TRUE(t.events().wait_until([](const Events& events) {
    return std::count(events.begin(), events.end(), state_event("reconnecting", "\"Eof\"")) == 1;
  }));
  Events signals;
  for (const auto& event : t.events().events()) {
    if (event.name == "revision-signal") signals.push_back(event);
  }
  ASSERT_FALSE(signals.empty());
  // The first revision goes out without waiting for a later one. Those arriving within an interval
  // replace each other, and the newest is still sent when the stream ends, so revision 200 is not
  // lost.
  EXPECT_EQ(signals.front(), signal_event(R"({"domain":"leads","revision":1})"));
  EXPECT_EQ(signals.back(), signal_event(R"({"domain":"leads","revision":200})"));
  // Fewer than 20 signals for 200 revisions shows the merging without fixing a number that depends
  // on timing.
  EXPECT_LT(signals.size(), static_cast<std::size_t>(kBurst) / 10);
  // A signal is recorded a little after the moment it was paced to, the first perhaps later than
  // the next, so the time since the start bounds each. The last may go at once with the end.
  for (std::size_t i = 1; i + 1 < signals.size(); ++i) EXPECT_GE(signals[i].at - started, static_cast<int>(i) * 20ms);
}

TEST_F(StreamTaskTest, CommentsKeepAQuietStreamLive) {
  LoopbackSseServer server({[](ServerConnection& c) {
                              c.write(LoopbackSseServer::event_stream_head());
                              // Twenty pings 50 ms apart last a second, longer than the 400 ms
                              // heartbeat, so the stream survives only if a comment restarts the
                              // silence clock. Comments cause no event themselves.
                              for (int i = 0; i < 20; ++i) {
                                std::this_thread::sleep_for(50ms);
                                c.write(": ping\n");
                              }
                              c.write(kFrame);
                              c.close();
                            },
                            LoopbackSseServer::stream_then_hold("")});
  t.set_data_service_url(server.base_url());
  settings.heartbeat = 400ms;  // well under the second the pings last
  start();
  ASSERT_TRUE(t.events().wait_for_count(4));
  EXPECT_EQ(first(t.events().events(), 4),
            (Events{state_event("reconnecting", "null"), state_event("live", "null"), signal_event(kFramePayload),
                    state_event("reconnecting", "\"Eof\"")}));
}

TEST_F(StreamTaskTest, RestartDuringABackOffTakesEffectAtOnceWithTheNewToken) {
  LoopbackSseServer server({LoopbackSseServer::respond(503), LoopbackSseServer::stream_then_hold("")});
  t.set_data_service_url(server.base_url());
  StreamSettings two_minutes = settings;
  two_minutes.backoff = {120s, 120s, 120s, 120s};
  // The real, unscaled sleep: within the ten seconds that finishes allows, only a stop can end a
  // two-minute wait.
  two_minutes.sleep = &framework::Runtime::sleep_for;
  auto old_task = start("old", two_minutes);
  // The second event carries the 503 and goes out just before the wait, so the restart meets the
  // old task at its back-off.
  ASSERT_TRUE(t.events().wait_for_count(2));
  start("new", two_minutes);
  EXPECT_TRUE(finishes(old_task)) << "the old task leaves its two-minute wait";
  ASSERT_TRUE(server.wait_for_requests(2));
  ASSERT_TRUE(t.events().wait_for_count(4));
  // The new task announces itself with a fresh "reconnecting", and the old one adds nothing after
  // it was replaced.
  EXPECT_EQ(t.events().events(),
            (Events{state_event("reconnecting", "null"), state_event("reconnecting", "\"status 503\""),
                    state_event("reconnecting", "null"), state_event("live", "null")}));
  auto requests = server.requests();
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer old");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer new");
}

TEST_F(StreamTaskTest, AbortEndsEveryWaitAndSilencesTheTask) {
  struct Case {
    std::string name;
    LoopbackSseServer::Script script;
    // One event while waiting for the head, the opening one; three while waiting for a chunk:
    // opening, live and signal.
    std::size_t events_before_abort;
  };
  const std::vector<Case> cases = {
      {"waiting for the head", [](ServerConnection& c) { c.hold(); }, 1},
      {"waiting for a chunk", LoopbackSseServer::stream_then_hold(kFrame), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    LoopbackSseServer server({c.script});
    app.set_data_service_url(server.base_url());
    StreamSettings with = settings;
    // With both limits at an hour, nothing but the abort can end the wait.
    with.head_limit = std::chrono::hours(1);
    with.heartbeat = std::chrono::hours(1);
    auto task = start_stream_task(slot, app.app(), std::nullopt, with);
    ASSERT_TRUE(task);
    tasks.push_back(*task);
    // Needed for the case without a head: its only event does not show that the request is under
    // way.
    ASSERT_TRUE(server.wait_for_requests(1));
    ASSERT_TRUE(app.events().wait_for_count(c.events_before_abort));
    task->abort();
    EXPECT_TRUE(finishes(*task));
    // Read after the task has ended, so an event sent because of the abort would be counted here.
    EXPECT_EQ(app.events().events().size(), c.events_before_abort);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(StreamTaskTest, ReconnectsKeepTheAddressReadAtStart) {
  LoopbackSseServer first_server({LoopbackSseServer::respond(503), LoopbackSseServer::stream_then_hold("")});
  LoopbackSseServer second_server({LoopbackSseServer::stream_then_hold("")});
  t.set_data_service_url(first_server.base_url() + "//");
  // Stands in for the back-off and changes the app's address between the first and second attempt,
  // when a task that looked it up again would notice.
  settings.sleep = [&](std::stop_token stop, std::chrono::nanoseconds) {
    t.set_data_service_url(second_server.base_url());
    return framework::Runtime::sleep_for(stop, 1ms);
  };
  start();
  ASSERT_TRUE(first_server.wait_for_requests(2));
  ASSERT_TRUE(t.events().wait_for_count(3));
  EXPECT_TRUE(second_server.requests().empty());
  // The address was set with two trailing slashes; the path still starts with one.
  EXPECT_EQ(first_server.requests()[0].target, "/api/v1/workspace/revision/stream");
}

// Waits in open until stopped; a task still holding it has not ended.
class WaitingClient : public StreamClient {
 public:
  std::expected<std::unique_ptr<StreamResponse>, std::string> open(const StreamRequest&, std::stop_token stop,
                                                                   std::chrono::nanoseconds limit) override {
    framework::Runtime::sleep_for(stop, limit);
    return std::unexpected("stopped");
  }
};

TEST_F(StreamTaskTest, PoisonedSlotRefusesAndKeepsTheRunningTask) {
  LoopbackSseServer server({LoopbackSseServer::stream_then_hold("")});
  t.set_data_service_url(server.base_url());
  auto running = start("first");
  ASSERT_TRUE(t.events().wait_for_count(2));
  // An exception thrown while the lock is held poisons the slot and still reaches the caller.
  EXPECT_THROW((void)slot.with_lock([](auto&) { throw std::runtime_error("holder failed"); }), std::runtime_error);

  // Its use count is the probe: the task holds a reference for as long as it runs.
  auto waiting = std::make_shared<WaitingClient>();
  StreamSettings refused_settings = settings;
  refused_settings.client = waiting;
  refused_settings.head_limit = std::chrono::hours(1);
  // The settings are moved, not copied. A copy kept in this test would hold another reference to
  // the client, and the count could not fall to one.
  auto refused = start_stream_task(slot, t.app(), "second", std::move(refused_settings));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "bridge slot poisoned: poisoned lock: another task failed inside");

  // The task spawned for the refused start lets go of its client only once it has ended.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (waiting.use_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(waiting.use_count(), 1) << "the refused start's task was aborted";
  // The refused start must not touch the task already in the slot, nor make it connect again.
  EXPECT_FALSE(running.is_finished());
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace quon::revision_stream
