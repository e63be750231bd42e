// Latency from the data service writing a revision frame to the page event going out, over
// loopback, against the bare latency of a loopback socket read measured in the same run; the page
// events a burst of frames costs; and the cost of a line at the length limit arriving in small
// chunks against the same line in one.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "loopback_sse_server.hpp"
#include "revision_stream/consume_revision_stream.hpp"
#include "revision_stream/revision_pacer.hpp"
#include "revision_stream/shared_client_stream.hpp"
#include "revision_stream/start_revision_stream.hpp"
#include "test_app.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// Frames are written one at a time, each once the event of the one before has gone out and a
// pacing interval has passed, so each is timed as a frame on its own.
constexpr int kFrames = 300;
// The burst: frames at 1,000 a second for two seconds.
constexpr int kBurstFrames = 2000;
constexpr auto kBurstGap = std::chrono::milliseconds(1);

std::string frame_text(int i) {
  return "event: revision\ndata: {\"domain\":\"leads\",\"revision\":" + std::to_string(i) + "}\n\n";
}

struct Stats {
  double median_us;
  double p99_us;
};

Stats stats_of(std::vector<Clock::duration> samples) {
  std::sort(samples.begin(), samples.end());
  auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
  return {us(samples[samples.size() / 2]), us(samples[(samples.size() * 99) / 100])};
}

// Receives the emitted events and wakes the writer after each revision.
class TimedEvents : public quon::framework::EventSink {
 public:
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return arrivals_.size();
  }

 public:
  void emit(std::string_view event, std::string) override {
    if (event == "revision-signal") {
      std::lock_guard lock(mutex_);
      arrivals_.push_back(Clock::now());
    }
    changed_.notify_all();
  }
  bool wait_revisions(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return arrivals_.size() >= n; });
  }
  Clock::time_point arrival(std::size_t i) {
    std::lock_guard lock(mutex_);
    return arrivals_[i];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> arrivals_;
};

struct StreamRun {
  std::vector<Clock::duration> samples;
  std::size_t burst_events = 0;
  Clock::duration burst_time{};
};

StreamRun measure_stream() {
  auto events = std::make_shared<TimedEvents>();
  auto runtime = std::make_shared<quon::framework::Runtime>();
  const std::filesystem::path root = quon::testing::make_temp_dir("quon-revision-bench-");
  auto app =
      quon::app::make_app_handle(quon::framework::Environment::fixed({{"HOME", (root / "home").string()},
                                                                      {"XDG_CONFIG_HOME", (root / "config").string()},
                                                                      {"XDG_DATA_HOME", (root / "data").string()}}),
                                 runtime, events);

  StreamRun run;
  std::promise<void> finished;
  quon::testing::LoopbackSseServer server({[&](quon::testing::ServerConnection& c) {
    c.write(quon::testing::LoopbackSseServer::event_stream_head());
    for (int i = 0; i < kFrames; ++i) {
      const std::string frame = frame_text(i);
      const auto written = Clock::now();
      if (!c.write(frame) || !events->wait_revisions(static_cast<std::size_t>(i) + 1)) return;
      run.samples.push_back(events->arrival(static_cast<std::size_t>(i)) - written);
      std::this_thread::sleep_until(events->arrival(static_cast<std::size_t>(i)) +
                                    quon::revision_stream::kRevisionSignalInterval);
    }
    const std::size_t before = events->count();
    const auto start = Clock::now();
    for (int i = 0; i < kBurstFrames; ++i) {
      if (!c.write(frame_text(kFrames + i))) return;
      std::this_thread::sleep_until(start + kBurstGap * (i + 1));
    }
    // The last frames of the burst go out when their turn comes.
    std::this_thread::sleep_for(4 * quon::revision_stream::kRevisionSignalInterval);
    run.burst_events = events->count() - before;
    run.burst_time = Clock::now() - start;
    finished.set_value();
    c.close();
  }});
  quon::records::QuonConfig config;
  config.data_service_url = server.base_url();
  if (!quon::state_files::write_config_file(app, config)) std::abort();

  quon::revision_stream::BridgeSlot slot;
  auto task = quon::revision_stream::start_stream_task(slot, app, std::nullopt,
                                                       quon::revision_stream::default_stream_settings());
  finished.get_future().wait_for(std::chrono::seconds(120));
  task->abort();
  task->wait();
  std::filesystem::remove_all(root);
  return run;
}

// The floor: one write on a loopback TCP connection until the blocked reader holds the bytes.
std::vector<Clock::duration> measure_raw_socket() {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 1);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int server = ::accept(listener, nullptr, nullptr);
  int one = 1;
  ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  std::vector<Clock::duration> samples;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> arrivals;
  std::thread reader([&] {
    char buf[4096];
    for (int i = 0; i < kFrames; ++i) {
      if (::recv(client, buf, sizeof buf, 0) <= 0) return;
      std::lock_guard lock(mutex);
      arrivals.push_back(Clock::now());
      changed.notify_all();
    }
  });
  for (int i = 0; i < kFrames; ++i) {
    const std::string frame = frame_text(i);
    const auto written = Clock::now();
    ::send(server, frame.data(), frame.size(), MSG_NOSIGNAL);
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return arrivals.size() > static_cast<std::size_t>(i); });
    samples.push_back(arrivals[static_cast<std::size_t>(i)] - written);
  }
  reader.join();
  ::close(server);
  ::close(client);
  ::close(listener);
  return samples;
}

// Feeds a frame whose data line is as long as allowed, `chunk` bytes at a time; the best of a few runs.
Clock::duration push_long_line(std::size_t chunk) {
  const std::string frame =
      "event: revision\ndata: " + std::string(quon::revision_stream::kMaxLineBytes - 6, '1') + "\n\n";
  Clock::duration best = Clock::duration::max();
  for (int run = 0; run < 5; ++run) {
    std::size_t delivered = 0;
    quon::revision_stream::RevisionFrameReader reader([&](std::string_view data) { delivered += data.size(); });
    const auto start = Clock::now();
    for (std::size_t at = 0; at < frame.size(); at += chunk) {
      if (!reader.push(std::string_view(frame).substr(at, chunk))) std::abort();
    }
    best = std::min(best, Clock::now() - start);
    if (delivered == 0) std::abort();
  }
  return best;
}

}  // namespace

int main() {
  const auto whole = push_long_line(std::size_t{1} << 30);
  const auto in_chunks = push_long_line(1024);
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("a 1 MiB line in 1 KiB chunks: %.2f ms; in one chunk: %.2f ms; ratio %.1fx (linear: near 1)\n",
              ms(in_chunks), ms(whole), ms(in_chunks) / ms(whole));

  const auto reference = stats_of(measure_raw_socket());
  auto run = measure_stream();
  if (run.samples.size() != kFrames) {
    std::fprintf(stderr, "revision_stream_bench: only %zu of %d frames arrived\n", run.samples.size(), kFrames);
    return 1;
  }
  const auto stream = stats_of(run.samples);
  std::printf("revision frame -> event over %d frames: median %.1f us, p99 %.1f us\n", kFrames, stream.median_us,
              stream.p99_us);
  std::printf("reference loopback socket read:        median %.1f us, p99 %.1f us\n", reference.median_us,
              reference.p99_us);
  std::printf("ratio to reference: median %.1fx, p99 %.1fx; median target <= 1000 us: %s\n",
              stream.median_us / reference.median_us, stream.p99_us / reference.p99_us,
              stream.median_us <= 1000.0 ? "met" : "missed");
  const double seconds = std::chrono::duration<double>(run.burst_time).count();
  const double per_second = static_cast<double>(run.burst_events) / seconds;
  std::printf(
      "a burst of %d frames at 1,000 a second: %zu page events in %.2f s, %.1f a second (target <= 60, one a "
      "display frame): %s\n",
      kBurstFrames, run.burst_events, seconds, per_second, per_second <= 60.0 ? "met" : "missed");
  return 0;
}
