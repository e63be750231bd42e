// The state files under the two things a save must survive: the process dying at any moment,
// and other saves and reads of the same file at the same time.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "app/startup.hpp"
#include "framework/fs.hpp"
#include "state_file_values.hpp"
#include "testing/temp_dir.hpp"
#include "vault/secure_storage_plugin.hpp"

namespace quon::testing_support {

using quon::testing::read_bytes;
using quon::testing::TempDir;
using quon::testing::write_bytes;
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) names.insert(entry.path().filename().string());
  return names;
}

bool is_temporary(const std::string& name) { return name.find(".tmp-") != std::string::npos; }

std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// The saver process, started and read through pipes.
class Saver {
 public:
  Saver(const fs::path& root, std::uint64_t first) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string program = STATE_FILE_SAVER;
    std::string root_text = root.string();
    std::string first_text = std::to_string(first);
    char* argv[] = {program.data(), root_text.data(), first_text.data(), nullptr};
    int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
  }
  ~Saver() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // Blocks until the saver is about to save; false when it ended instead.
  bool wait_ready() {
    std::string seen;
    char c;
    while (seen != "ready\n" && ::read(out_, &c, 1) == 1) seen += c;
    return seen == "ready\n";
  }

  // SIGKILL; what the saver wrote to standard error when it had ended by itself instead.
  std::optional<std::string> kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return std::nullopt;
    return "the saver ended with status " + std::to_string(status) + ": " + read_to_end(err_);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// How long one round of the three saves takes here, so kills spread over whole rounds.
Clock::duration save_round_time() {
  TempDir root;
  const auto app = state_app(root.path());
  constexpr int kRounds = 5;
  const auto start = Clock::now();
  for (int g = 1; g <= kRounds; ++g) {
    for (const auto& file : state_files()) (void)file.save(app, static_cast<std::uint64_t>(g));
  }
  return (Clock::now() - start) / kRounds;
}

// A saver is killed at a random moment of its save loop, a few hundred times; after every kill
// each file must be what it was before the kill or a value that saver wrote, whole. A write in
// place loses the file to a kill between its truncation and its last byte.
TEST(StateFilesUnderKill, EveryFileIsWholeAfterAKillAtAnyMoment) {
  constexpr int kKills = 300;
  const auto seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto round = std::max<Clock::duration>(save_round_time(), std::chrono::microseconds(100));
  std::uniform_int_distribution<Clock::rep> moment(0, round.count());

  TempDir root;
  const auto app = state_app(root.path());
  const std::array<fs::path, 2> folders = {root / "quon", state_files::config_file_path(app)->parent_path()};
  // Each file starts saved, so a kill before a saver's first save still finds a file to keep.
  std::array<std::optional<std::uint64_t>, 3> before{};
  for (std::size_t i = 0; i < state_files().size(); ++i) {
    ASSERT_TRUE(state_files()[i].save(app, 1));
    before[i] = 1;
  }
  std::size_t kills_mid_save = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    const std::uint64_t first = static_cast<std::uint64_t>(kill + 1) * 1'000'000;
    Saver saver(root.path(), first);
    ASSERT_TRUE(saver.wait_ready());
    // The kill's moment is the random input of this test, not a wait for something to happen.
    std::this_thread::sleep_for(Clock::duration(moment(random)));
    const auto ended_alone = saver.kill();
    ASSERT_FALSE(ended_alone) << *ended_alone;

    // Temporary files of killed saves are litter, not state; they show where the kill landed.
    bool mid_save = false;
    for (const auto& folder : folders) {
      for (const auto& name : entries(folder)) {
        if (is_temporary(name) && fs::remove(folder / name)) mid_save = true;
      }
    }
    kills_mid_save += mid_save;
    for (std::size_t i = 0; i < state_files().size(); ++i) {
      const auto& file = state_files()[i];
      SCOPED_TRACE(std::string(file.name) + " after kill " + std::to_string(kill));
      const auto loaded = file.load(app);
      ASSERT_TRUE(loaded) << loaded.error();
      ASSERT_TRUE(*loaded) << "a saved file went missing";
      const std::uint64_t now = **loaded;
      EXPECT_TRUE(now == before[i] || now >= first) << now << " was never saved by this saver";
      EXPECT_EQ(read_bytes(file.path(app)), file.text(now));
      before[i] = now;
    }
  }
  std::printf("%d kills, %zu of them with a save under way\n", kKills, kills_mid_save);
}

// Writers save different values into one file while readers load it: every save succeeds,
// every read is a whole saved value (or no file before the first save), nothing is left behind,
// and the file ends with the last value of one of the writers.
TEST(StateFilesUnderOverlap, SavesLandWholeAndReadersSeeOldOrNew) {
  constexpr int kWriters = 6;
  constexpr int kSaves = 25;
  constexpr int kReaders = 3;
  for (const auto& file : state_files()) {
    SCOPED_TRACE(std::string(file.name));
    TempDir root;
    const auto app = state_app(root.path());
    const fs::path folder = file.path(app).parent_path();
    std::mutex mutex;
    std::vector<std::string> failures;
    auto fail = [&](std::string text) {
      std::lock_guard lock(mutex);
      failures.push_back(std::move(text));
    };

    std::latch start(kWriters + kReaders);
    std::atomic<int> writing = kWriters;
    std::atomic<std::size_t> reads = 0;
    std::vector<std::jthread> threads;
    for (int w = 0; w < kWriters; ++w) {
      threads.emplace_back([&, w] {
        start.arrive_and_wait();
        for (int k = 1; k <= kSaves; ++k) {
          if (auto saved = file.save(app, static_cast<std::uint64_t>(w * 1000 + k)); !saved) {
            fail("save: " + saved.error());
          }
        }
        --writing;
      });
    }
    for (int r = 0; r < kReaders; ++r) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        bool seen_a_value = false;
        while (writing > 0) {
          auto loaded = file.load(app);
          ++reads;
          if (!loaded) {
            fail("read: " + loaded.error());
          } else if (*loaded) {
            seen_a_value = true;
          } else if (seen_a_value) {
            fail("read: the file went missing");
          }
        }
      });
    }
    threads.clear();

    EXPECT_EQ(failures.size(), 0u) << "first: " << (failures.empty() ? "" : failures.front());
    EXPECT_GT(reads.load(), 0u);
    EXPECT_EQ(entries(folder), std::set<std::string>{std::string(file.name)}) << "no temporary file is left";
    const auto last = file.load(app);
    ASSERT_TRUE(last && *last) << (last ? "no file" : last.error());
    EXPECT_EQ(**last % 1000, static_cast<std::uint64_t>(kSaves)) << "the last rename is some writer's last save";
  }
}

// Lowers the file-size limit of this process while in scope, so writes past it fail with EFBIG
// instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_handler_;
};

// What killed saves leave beside a file: temporaries of its own, of several ages, one a live save
// still holds, and names that only look like them. Answers the names of those that must go.
class LeftBehind {
 public:
  explicit LeftBehind(const fs::path& file) {
    using namespace std::chrono_literals;
    const std::string name = file.filename().string();
    struct Entry {
      std::string name;
      std::chrono::minutes age;
      bool held = false;
      bool stale = false;
    };
    const Entry entries[] = {
        {name + ".tmp-0123456789abcdef", 11min, false, true},
        {name + ".tmp-00000000000000ff", 60 * 24 * 60min, false, true},
        {name + ".tmp-fedcba9876543210", 1min},         // a save may still be writing it
        {name + ".tmp-aaaaaaaaaaaaaaaa", 11min, true},  // a live save holds it
        {name + ".tmp-0123456789ABCDEF", 11min},
        {name + ".tmp-0123456789abcde", 11min},
        {name + ".tmp-0123456789abcdef.old", 11min},
        {"other.json.tmp-0123456789abcdef", 11min},
    };
    fs::create_directories(file.parent_path());
    for (const auto& e : entries) {
      const auto path = file.parent_path() / e.name;
      write_bytes(path, "a session token");
      fs::last_write_time(path, fs::file_time_type::clock::now() - e.age);
      if (e.held) {
        held_.emplace_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ::flock(held_.back().get(), LOCK_EX);
      }
      (e.stale ? stale_ : kept_).insert(e.name);
    }
    // A folder of such a name is nobody's temporary file.
    fs::create_directory(file.parent_path() / (name + ".tmp-1111111111111111"));
    fs::last_write_time(file.parent_path() / (name + ".tmp-1111111111111111"),
                        fs::file_time_type::clock::now() - 11min);
    kept_.insert(name + ".tmp-1111111111111111");
  }

  const std::set<std::string>& stale() const { return stale_; }
  const std::set<std::string>& kept() const { return kept_; }

 private:
  std::vector<framework::UniqueFd> held_;
  std::set<std::string> stale_, kept_;
};

// A save killed mid-way leaves its temporary file, with the file's content (the pairing's holds the
// session token). The next save of that file, and the program's start, remove those older than a
// save can take; never a fresh one, one a live save holds, or another name.
TEST(StateFilesAfterAKill, StaleTemporariesGoAtTheNextSaveAndAtStart) {
  auto temporaries_beside = [](const fs::path& file) {
    std::set<std::string> names;
    for (const auto& name : entries(file.parent_path())) {
      if (is_temporary(name)) names.insert(name);
    }
    return names;
  };
  for (const auto& file : state_files()) {
    SCOPED_TRACE(std::string(file.name) + " saved");
    TempDir root;
    const auto app = state_app(root.path());
    LeftBehind left(file.path(app));
    ASSERT_TRUE(file.save(app, 2));
    EXPECT_EQ(temporaries_beside(file.path(app)), left.kept());
    EXPECT_EQ(read_bytes(file.path(app)), file.text(2));
  }

  TempDir root;
  const auto app = state_app(root.path());
  std::vector<fs::path> kept_files;
  for (const auto& file : state_files()) kept_files.push_back(file.path(app));
  kept_files.push_back(*vault::secure_storage_snapshot_path(app.path()));
  kept_files.push_back(*vault::secure_storage_salt_path(app.path()));
  std::vector<std::unique_ptr<LeftBehind>> left;
  for (const auto& file : kept_files) left.push_back(std::make_unique<LeftBehind>(file));
  app::remove_stale_state_temporaries(app);
  for (std::size_t i = 0; i < kept_files.size(); ++i) {
    SCOPED_TRACE(kept_files[i].string() + " at start");
    auto kept = left[i]->kept();
    // Folders shared by two files hold both files' leftovers.
    for (std::size_t j = 0; j < kept_files.size(); ++j) {
      if (j != i && kept_files[j].parent_path() == kept_files[i].parent_path()) kept.merge(std::set(left[j]->kept()));
    }
    EXPECT_EQ(temporaries_beside(kept_files[i]), kept);
  }
}

TEST(StateFilesUnderFailure, ASaveCutShortKeepsTheOldFileAndLeavesNoTemporary) {
  for (const auto& file : state_files()) {
    SCOPED_TRACE(std::string(file.name));
    TempDir root;
    const auto app = state_app(root.path());
    ASSERT_TRUE(file.save(app, 1));
    std::expected<void, std::string> cut_short;
    {
      FileSizeLimit limit(value_text(1).size() / 2);
      cut_short = file.save(app, 2);
    }
    ASSERT_FALSE(cut_short);
    EXPECT_TRUE(cut_short.error().ends_with("File too large (os error 27)")) << cut_short.error();
    EXPECT_EQ(read_bytes(file.path(app)), file.text(1));
    EXPECT_EQ(entries(file.path(app).parent_path()), std::set<std::string>{std::string(file.name)});
  }
}

}  // namespace
}  // namespace quon::testing_support
