#include "cli_spawn/cli_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "framework/fs.hpp"
#include "framework/memory.hpp"

extern char** environ;

namespace quon::cli_spawn {

namespace {

using Clock = std::chrono::steady_clock;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

enum class Stream { standard_output, standard_error };

struct ReaderMessage {
  Stream stream;
  std::string text;  // as the outcome carries it
  std::size_t bytes_read = 0;
};

// The one link between the two readers and the watching worker. Each reader sends at most
// one message; once the receiver is gone, late bytes are dropped.
class OutputChannel {
 public:
  void send(ReaderMessage message) {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return;
    queue_.push_back(std::move(message));
    arrived_.notify_one();
  }

  // A reader stopped at the cap: the watcher ends the child on its next pass.
  void mark_cut() { cut_ = true; }
  bool cut() const { return cut_; }

  void sender_done() {
    std::lock_guard lock(mutex_);
    --senders_;
    arrived_.notify_one();
  }

  // None when the deadline passes or every sender is gone with nothing queued.
  std::optional<ReaderMessage> receive_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    arrived_.wait_until(lock, deadline, [&] { return !queue_.empty() || senders_ == 0; });
    if (queue_.empty()) return std::nullopt;
    auto message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }

  void drop_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<ReaderMessage> queue_;
  int senders_ = 2;
  bool receiver_gone_ = false;
  std::atomic<bool> cut_ = false;
};

// Reads one pipe to its end (a read error keeps what was read) or to the cap, closes it, sends
// once. Past the cap nothing more is read: the child is ended, not waited for.
void pipe_reader(UniqueFd pipe, Stream stream, std::shared_ptr<OutputChannel> channel) {
  OutputCollector output;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
    if (n > 0) {
      if (!output.take(std::string_view(buffer, static_cast<std::size_t>(n)))) {
        channel->mark_cut();
        break;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  pipe.reset();
  const std::size_t bytes_read = output.bytes_read();
  channel->send(ReaderMessage{stream, std::move(output).finish(), bytes_read});
  channel->sender_done();
}

std::string start_failure(const std::filesystem::path& program, int error_number) {
  return "进程拉起失败（" + program.string() + "）: " + framework::os_error_text(error_number);
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

struct SpawnedChild {
  pid_t pid;
  UniqueFd standard_output;
  UniqueFd standard_error;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

std::expected<SpawnedChild, int> spawn_child(const std::filesystem::path& program, std::span<const std::string> args) {
  if (holds_nul(program.native())) return std::unexpected(EINVAL);
  for (const auto& arg : args) {
    if (holds_nul(arg)) return std::unexpected(EINVAL);
  }

  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd out_read(out[0]), out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd err_read(err[0]), err_write(err[1]);

  SpawnSetup setup;
  int rc = posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions_, out_write.get(), STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions_, err_write.get(), STDERR_FILENO);
  // Nothing of ours beyond the three standard streams reaches the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions_, STDERR_FILENO + 1);
  // The child starts with the signal dispositions a freshly started program expects,
  // whatever this process blocks or ignores. No new session or process group.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attributes_, &empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attributes_, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return std::unexpected(rc);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  rc = ::posix_spawn(&pid, program.c_str(), &setup.actions_, &setup.attributes_, argv.data(), environ);
  if (rc != 0) return std::unexpected(rc);
  return SpawnedChild{pid, std::move(out_read), std::move(err_read)};
}

// Kills the child alone, never its group, and reaps it; failures are of no consequence here.
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::int32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

}  // namespace

std::expected<records::CliRunOutcome, std::string> run_cli(const std::filesystem::path& program,
                                                           std::span<const std::string> args,
                                                           std::chrono::nanoseconds timeout, const CancelFlag& cancel,
                                                           const RunnerTiming& timing) {
  auto child = spawn_child(program, args);
  if (!child) return std::unexpected(start_failure(program, child.error()));
  const pid_t pid = child->pid;

  auto channel = std::make_shared<OutputChannel>();
  std::thread(pipe_reader, std::move(child->standard_output), Stream::standard_output, channel).detach();
  std::thread(pipe_reader, std::move(child->standard_error), Stream::standard_error, channel).detach();

  const auto start = timing.now();
  records::CliRunOutcome outcome;
  for (;;) {
    if (cancel && cancel->load()) {
      kill_and_reap(pid);
      break;
    }
    if (channel->cut()) {
      kill_and_reap(pid);
      break;
    }
    int status = 0;
    pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended < 0) {
      if (errno == EINTR) continue;
      int error_number = errno;
      channel->drop_receiver();
      return std::unexpected("进程状态查询失败: " + framework::os_error_text(error_number));
    }
    if (ended == pid) {
      outcome.exit_code = exit_code_of(status);
      break;
    }
    if (timing.now() - start >= timeout) {
      kill_and_reap(pid);
      outcome.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(timing.poll);
  }

  std::size_t bytes_read = 0;
  const auto deadline = Clock::now() + timing.drain;
  for (int received = 0; received < 2 && Clock::now() < deadline; ++received) {
    auto message = channel->receive_until(deadline);
    if (!message) break;
    (message->stream == Stream::standard_output ? outcome.stdout_text : outcome.stderr_text) = std::move(message->text);
    bytes_read += message->bytes_read;
  }
  channel->drop_receiver();
  // Also when the child ended by itself just as a stream reached the cap (or died of the closed
  // pipe): the runner ends every run whose output was cut, so none keeps an exit code of its own.
  if (channel->cut()) {
    outcome.output_cut = true;
    outcome.exit_code.reset();
  }

  // What the readers grew and let go of stays with the allocator otherwise: a few such runs held
  // hundreds of MiB for good.
  if (bytes_read >= framework::kLargeTransfer) framework::return_freed_memory();
  return outcome;
}

}  // namespace quon::cli_spawn
