/*
 * Tests the password-protected vault on real files in a temporary directory. Each run() builds a
 * new SecureStore over the same salt and snapshot paths, so a later run sees only what an earlier
 * one saved. The usual order is initialize, vault, create_client, record calls, save. Beyond that
 * round trip, the tests cover refusal of damaged files without touching them, saving from many
 * threads while another opens the file, and the arrival order kept by FifoLock.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"
#include "vault/secure_store.hpp"

namespace fs = std::filesystem;
using namespace quon::vault;

namespace {

const std::string kClient = "quon-desktop";

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

SecretBuffer secret(std::string_view text) { return SecretBuffer::copy_of(bytes_of(text)).value(); }

// The bytes are copied out while the view is open, so the returned vector stays usable after the
// view has closed.
std::vector<std::uint8_t> contents(const SecretBuffer& buffer) {
  auto view = buffer.read();
  return {view.bytes().begin(), view.bytes().end()};
}

// A file that cannot be opened yields an empty vector, not an error, so a missing file and an
// empty one look the same here.
std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // Truncating first means a shortened snapshot really ends early on disk, with no old bytes left
  // behind it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

unsigned mode_of(const fs::path& path) {
  // Zeroed so that a failed stat gives mode 0, which then fails the comparison with the expected
  // mode. The mask below drops the file type and keeps the permission bits.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// The default limits of run() are the minimal ones, because most tests derive a key several times.
class VaultTest : public ::testing::Test {
 protected:
  // One program run: a fresh store over the same files.
  std::unique_ptr<SecureStore> run(KdfLimits limits = minimal_kdf_limits()) {
    return std::make_unique<SecureStore>(salt(), limits);
  }
  fs::path salt() const { return dir_ / "local" / "salt.txt"; }
  fs::path snapshot() const { return dir_ / "roaming" / "quon-desktop.hold"; }

  // Writes the given records in one run and saves.
  void store(std::string_view password, std::vector<std::pair<std::string, std::string>> records) {
    auto store = run();
    // A failed ASSERT leaves only this helper, not the calling test, which carries on with
    // whatever is on disk. On a snapshot that already exists this opens it, so the records are
    // added to those stored before and need the same password.
    ASSERT_TRUE(store->initialize(snapshot(), secret(password)).has_value());
    auto vault = store->vault(snapshot()).value();
    ASSERT_TRUE(vault->create_client(kClient).has_value());
    for (auto& [key, value] : records) ASSERT_TRUE(vault->save_record(kClient, key, secret(value)).has_value());
    ASSERT_TRUE(vault->save().has_value());
  }

  quon::testing::TempDir temp_{"vault-test-"};
  const fs::path dir_ = temp_.path();
};

TEST_F(VaultTest, RecordsSavedInOneRunAreReadInTheNext) {
  {
    // Both runs here use the default derivation limits, so the full cost is covered once; the
    // other tests stay with the minimal ones.
    auto first = run(default_kdf_limits());
    ASSERT_TRUE(first->initialize(snapshot(), secret("quon-desktop-vault-v1")).has_value());
    auto vault = first->vault(snapshot()).value();
    ASSERT_TRUE(vault->create_client(kClient).has_value());
    // Zero bytes at the start and in the middle would cut the value short if it were handled as a
    // C string.
    const std::vector<std::uint8_t> binary = {0, 1, 255, 0, 10};
    ASSERT_TRUE(vault->save_record(kClient, "auth_token", secret("gateway-token")).has_value());
    ASSERT_TRUE(vault->save_record(kClient, "binary", SecretBuffer::copy_of(binary).value()).has_value());
    ASSERT_TRUE(vault->save_record(kClient, "empty", secret("")).has_value());
    ASSERT_TRUE(vault->save().has_value());
    // Written after the last save: must not survive the run.
    ASSERT_TRUE(vault->save_record(kClient, "unsaved", secret("x")).has_value());
  }
  auto second = run(default_kdf_limits());
  ASSERT_TRUE(second->initialize(snapshot(), secret("quon-desktop-vault-v1")).has_value());
  auto vault = second->vault(snapshot()).value();
  ASSERT_TRUE(vault->create_client(kClient).has_value());  // keeps what is stored

  EXPECT_EQ(contents(vault->get_record(kClient, "auth_token").value().value()), bytes_of("gateway-token"));
  EXPECT_EQ(contents(vault->get_record(kClient, "binary").value().value()),
            (std::vector<std::uint8_t>{0, 1, 255, 0, 10}));
  // The outer value() unwraps the call's result, the inner one the optional record. An empty
  // record is present with no bytes, unlike the unsaved one below, which is absent.
  EXPECT_TRUE(vault->get_record(kClient, "empty").value().value().empty());
  EXPECT_FALSE(vault->get_record(kClient, "unsaved").value().has_value());

  // Only the owner may read or write the two files, and only the owner may enter the salt's
  // directory.
  EXPECT_EQ(mode_of(snapshot()), 0600u);
  EXPECT_EQ(mode_of(salt()), 0600u);
  EXPECT_EQ(mode_of(salt().parent_path()), 0700u);
}

TEST_F(VaultTest, RemovedRecordsStayRemovedAfterSave) {
  store("pw", {{"auth_token", "a"}, {"data_service_token", "b"}});
  {
    auto again = run();
    ASSERT_TRUE(again->initialize(snapshot(), secret("pw")).has_value());
    auto vault = again->vault(snapshot()).value();
    ASSERT_TRUE(vault->remove_record(kClient, "auth_token").has_value());
    // Removing a key that was never stored counts as success.
    ASSERT_TRUE(vault->remove_record(kClient, "never_there").has_value());
    ASSERT_TRUE(vault->save().has_value());
  }
  auto last = run();
  ASSERT_TRUE(last->initialize(snapshot(), secret("pw")).has_value());
  auto vault = last->vault(snapshot()).value();
  EXPECT_FALSE(vault->get_record(kClient, "auth_token").value().has_value());
  EXPECT_EQ(contents(vault->get_record(kClient, "data_service_token").value().value()), bytes_of("b"));
}

TEST_F(VaultTest, TheSaltIsCreatedOnceAndKept) {
  store("pw", {{"k", "v"}});
  auto salt_before = read_file(salt());
  EXPECT_EQ(salt_before.size(), 33u);  // 32 hexadecimal digits and a line end
  store("pw", {{"k", "w"}});
  // The second store() also depends on this: the key comes from password and salt together, so a
  // replaced salt would make the right password fail on the existing snapshot.
  EXPECT_EQ(read_file(salt()), salt_before);
}

TEST_F(VaultTest, ClientsMustExistBeforeTheirRecordsAreUsed) {
  auto store = run();
  ASSERT_TRUE(store->initialize(snapshot(), secret("pw")).has_value());
  auto vault = store->vault(snapshot()).value();
  // Load, get and save must all refuse an unknown client; in particular, saving a record must not
  // create the client along the way.
  EXPECT_EQ(vault->load_client("nobody").error().kind, VaultErrorKind::client_not_found);
  EXPECT_EQ(vault->get_record("nobody", "k").error().kind, VaultErrorKind::client_not_found);
  EXPECT_EQ(vault->save_record("nobody", "k", secret("v")).error().kind, VaultErrorKind::client_not_found);
  ASSERT_TRUE(vault->create_client("somebody").has_value());
  EXPECT_TRUE(vault->load_client("somebody").has_value());
}

TEST_F(VaultTest, AnUninitializedSnapshotIsRefused) {
  auto store = run();
  EXPECT_EQ(store->vault(snapshot()).error().kind, VaultErrorKind::not_initialized);
  // A relative path would depend on the working directory, and it is turned down before any vault
  // is opened.
  EXPECT_EQ(store->initialize("relative/quon-desktop.hold", secret("pw")).error().kind,
            VaultErrorKind::invalid_argument);
}

TEST_F(VaultTest, InitializingAgainKeepsTheOpenVaultOnlyForTheSamePassword) {
  auto store = run();
  ASSERT_TRUE(store->initialize(snapshot(), secret("pw")).has_value());
  auto vault = store->vault(snapshot()).value();
  ASSERT_TRUE(vault->create_client(kClient).has_value());
  ASSERT_TRUE(vault->save_record(kClient, "k", secret("unsaved")).has_value());

  ASSERT_TRUE(store->initialize(snapshot(), secret("pw")).has_value());
  // The vault is fetched anew and still has a record that was never saved, so the second
  // initialize kept the open vault and did not reload it from disk.
  EXPECT_EQ(contents(store->vault(snapshot()).value()->get_record(kClient, "k").value().value()), bytes_of("unsaved"));
  EXPECT_EQ(store->initialize(snapshot(), secret("other")).error().kind, VaultErrorKind::wrong_password);
}

// Each case damages the stored files; opening must fail with the kind given, and the stored
// snapshot must be exactly as it was (no repair, no wipe, no fresh vault written over it).
TEST_F(VaultTest, DamagedFilesAreRefusedAndLeftAlone) {
  // One kind of damage together with the password to try, the error kind expected and a part of
  // its message.
  struct Case {
    std::string name;
    std::function<void(const fs::path& snapshot, const fs::path& salt)> damage;
    std::string password;
    VaultErrorKind kind;
    std::string message_part;
  };
  // Turns a change on bytes into a change on the snapshot file: read it whole, alter the copy,
  // write it back. The change is captured by value because the returned function is called later,
  // from the case table.
  auto edit = [](std::function<void(std::vector<std::uint8_t>&)> change) {
    return [change](const fs::path& snapshot, const fs::path&) {
      auto bytes = read_file(snapshot);
      change(bytes);
      write_bytes(snapshot, bytes);
    };
  };
  // The offsets follow the snapshot layout: byte 8 belongs to the format number, byte 13 to the
  // hash cost, the byte at kHeaderBytes - 9 to the nonce and the one at kHeaderBytes - 8 to the
  // content length; the tag ends the file. The replaced salt is well formed, 32 digits and a line
  // end, so it passes the format check and shows up as a wrong password. Flipping the length bit
  // raises the length only while that bit is clear, so changing the stored record can turn that
  // case into another error.
  const std::vector<Case> cases = {
      {"wrong password", [](auto&, auto&) {}, "not the password", VaultErrorKind::wrong_password, "password is wrong"},
      {"another salt", [](auto&, const fs::path& salt) { write_bytes(salt, bytes_of(std::string(32, 'a') + "\n")); },
       "pw", VaultErrorKind::wrong_password, "password is wrong"},
      {"truncated in the content", edit([](auto& b) { b.resize(b.size() - 5); }), "pw", VaultErrorKind::truncated,
       "is truncated"},
      {"truncated to the header", edit([](auto& b) { b.resize(kHeaderBytes); }), "pw", VaultErrorKind::truncated,
       "is truncated"},
      {"truncated inside the header", edit([](auto& b) { b.resize(20); }), "pw", VaultErrorKind::truncated,
       "is truncated"},
      {"empty file", edit([](auto& b) { b.clear(); }), "pw", VaultErrorKind::truncated, "is truncated"},
      {"flipped content byte", edit([](auto& b) { b[kHeaderBytes + 3] ^= 0x01; }), "pw", VaultErrorKind::tampered,
       "failed authentication"},
      {"flipped tag byte", edit([](auto& b) { b.back() ^= 0x80; }), "pw", VaultErrorKind::tampered,
       "failed authentication"},
      {"flipped nonce byte", edit([](auto& b) { b[kHeaderBytes - 9] ^= 0x01; }), "pw", VaultErrorKind::tampered,
       "failed authentication"},
      {"content length raised", edit([](auto& b) { b[kHeaderBytes - 8] ^= 0x01; }), "pw", VaultErrorKind::truncated,
       "is truncated"},
      {"trailing bytes", edit([](auto& b) { b.push_back(0); }), "pw", VaultErrorKind::tampered, "trailing bytes"},
      {"doctored hash cost", edit([](auto& b) { b[13] = 0x7f; }), "pw", VaultErrorKind::tampered, "damaged header"},
      {"foreign file", edit([](auto& b) { b = bytes_of("{\"auth_token\": \"x\"}"); }), "pw",
       VaultErrorKind::not_a_snapshot, "is not a vault snapshot"},
      {"newer format", edit([](auto& b) { b[8] = 2; }), "pw", VaultErrorKind::not_a_snapshot, "cannot read"},
      {"salt missing", [](auto&, const fs::path& salt) { fs::remove(salt); }, "pw", VaultErrorKind::salt_missing,
       "is missing"},
      {"salt malformed", [](auto&, const fs::path& salt) { write_bytes(salt, bytes_of("not hex\n")); }, "pw",
       VaultErrorKind::salt_malformed, "is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's salt as well as its snapshot; otherwise a missing or malformed
    // salt would make the store() below fail.
    fs::remove_all(dir_);
    store("pw", {{"auth_token", "secret"}});
    c.damage(snapshot(), salt());
    // Taken after the damage, so the comparison further down proves that opening changed nothing,
    // not even to mend it.
    const auto damaged = read_file(snapshot());
    // In the missing salt case this is false and has to stay false: a newly made salt could not
    // open the old snapshot and would hide the real cause.
    const bool salt_existed = fs::exists(salt());

    auto store = run();
    auto opened = store->initialize(snapshot(), secret(c.password));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, c.kind) << opened.error().message;
    EXPECT_NE(opened.error().message.find(c.message_part), std::string::npos) << opened.error().message;
    // The message has to name the snapshot or the salt file, so that a user can tell which one is
    // affected.
    const bool names_a_file = opened.error().message.find(snapshot().string()) != std::string::npos ||
                              opened.error().message.find(salt().string()) != std::string::npos;
    EXPECT_TRUE(names_a_file) << opened.error().message;
    EXPECT_EQ(store->vault(snapshot()).error().kind, VaultErrorKind::not_initialized);
    EXPECT_EQ(read_file(snapshot()), damaged);
    EXPECT_EQ(fs::exists(salt()), salt_existed);
  }
}

TEST_F(VaultTest, ConcurrentWritesAreAllKeptAndEverySnapshotOnDiskIsWhole) {
  auto store = run();
  ASSERT_TRUE(store->initialize(snapshot(), secret("pw")).has_value());
  auto vault = store->vault(snapshot()).value();
  ASSERT_TRUE(vault->create_client(kClient).has_value());
  // Saved once before the reader starts, so that its very first pass already finds a snapshot on
  // disk.
  ASSERT_TRUE(vault->save().has_value());

  std::atomic<bool> writing{true};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (writing) {
      // Every pass uses a new store and so reads the file from disk. If a save exposed a
      // half-written snapshot, initialize would fail and be counted.
      auto other = run();
      if (!other->initialize(snapshot(), secret("pw"))) ++bad_reads;
    }
  });
  std::vector<std::thread> writers;
  // Eight threads with ten records each give 80 keys and 80 saves on one shared vault. The keys
  // are all different, so none may be lost, and each value equals its key, so a mix-up between
  // records would show.
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto key = "record-" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(vault->save_record(kClient, key, secret(key)).has_value());
        EXPECT_TRUE(vault->save().has_value());
      }
    });
  }
  for (auto& w : writers) w.join();
  // Cleared only after all writers have finished, so the reader overlaps the whole of the writing;
  // joining it before this would wait forever.
  writing = false;
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);

  auto next = run();
  ASSERT_TRUE(next->initialize(snapshot(), secret("pw")).has_value());
  auto reopened = next->vault(snapshot()).value();
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 10; ++i) {
      auto key = "record-" + std::to_string(t) + "-" + std::to_string(i);
      auto record = reopened->get_record(kClient, key).value();
      ASSERT_TRUE(record.has_value()) << key;
      EXPECT_EQ(contents(*record), bytes_of(key));
    }
  }
  // No temporary file is left behind.
  int files = 0;
  for (auto& entry : fs::directory_iterator(snapshot().parent_path())) files += entry.is_regular_file();
  // The one file is the snapshot itself; the salt lies in another directory and is not counted.
  EXPECT_EQ(files, 1);
}

TEST(FifoLockTest, WaitersAreServedInArrivalOrder) {
  FifoLock lock;
  std::vector<int> order;
  std::mutex order_mutex;
  // Held by the test thread so that every waiter has to queue before any of them can run.
  lock.lock();
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      std::lock_guard guard(lock);
      // A separate mutex protects the vector, so a fault in the lock under test shows as a wrong
      // order and not as a data race.
      std::lock_guard record(order_mutex);
      order.push_back(i);
    });
    // The next waiter starts only once this one holds its place in the queue.
    const bool queued = quon::testing::wait_until(std::chrono::seconds(30), [&] { return lock.queued() == i + 2u; });
    EXPECT_TRUE(queued) << "waiter " << i << " never queued";
    // Leaves only the loop, so the unlock and joins below still run; destroying a joinable thread
    // would end the process.
    if (!queued) break;
  }
  lock.unlock();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
