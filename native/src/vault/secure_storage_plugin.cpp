/*
 * Answers the page's secure-storage commands: a row of kRows leads to a free function, which
 * fetches the registered plug-in and calls the matching method. Each of those methods accepts only
 * the plug-in's own snapshot path and then works through store_, turning a vault error into its
 * message. Passwords and record values are moved into SecretBuffers on the way in. Success without
 * a value is answered with null.
 */
#include "vault/secure_storage_plugin.hpp"

#include <mutex>

namespace quon::vault {

namespace {

using Answer = SecureStoragePlugin::Answer;

const framework::JsonText kNull{"null"};

std::unexpected<std::string> failed(const VaultError& error) { return std::unexpected(error.message); }

// Moves a text into guarded memory. The source is wiped even if the copy failed, so the caller is
// left with an empty string and has only the result to go by.
std::expected<SecretBuffer, std::string> secret_of_text(std::string& text) {
  auto buffer = SecretBuffer::copy_of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  wipe(text);
  return buffer;
}

// The page sends bytes as a JSON array of numbers 0 to 255.
std::expected<SecretBuffer, std::string> secret_of_byte_array(const json::Json& value) {
  if (!value.is_array()) {
    return std::unexpected(
        framework::invalid_args("value", "save_store_record", "invalid type: expected a sequence of bytes"));
  }
  // One byte is reserved per array element, so the index in the loop below cannot run past the
  // end.
  auto buffer = SecretBuffer::allocate(value.size());
  if (!buffer) return std::unexpected(buffer.error());
  auto out = buffer->write();
  std::size_t i = 0;
  for (const auto& element : value) {
    // The JSON library keeps unsigned and signed integers apart, so each is tested in its own
    // type; a large unsigned number is thus never squeezed into a signed one before the range
    // check. 0 and 255 pass; 256, -1 and 1.0 do not, the last being a floating-point number.
    const bool is_byte = element.is_number_unsigned() ? element.get<std::uint64_t>() <= 255
                         : element.is_number_integer()
                             ? element.get<std::int64_t>() >= 0 && element.get<std::int64_t>() <= 255
                             : false;
    // The index counts from 0: [7, 300] is refused with index 1.
    if (!is_byte) {
      return std::unexpected(framework::invalid_args(
          "value", "save_store_record", "invalid value: expected a byte (0 to 255) at index " + std::to_string(i)));
    }
    out.bytes()[i++] = static_cast<std::uint8_t>(element.get<std::int64_t>());
  }
  return buffer;
}

// Writes the bytes as a JSON array by hand: 0 and 255 become "[0,255]", and an empty buffer
// becomes "[]".
std::string byte_array_text(const SecretBuffer& buffer) {
  auto view = buffer.read();
  std::string text = "[";
  // A byte takes at most three digits and a comma, and the brackets take two more characters. The
  // text therefore never has to grow, which would leave partial copies of the secret in freed
  // memory.
  text.reserve(view.bytes().size() * 4 + 2);
  bool first = true;
  for (std::uint8_t b : view.bytes()) {
    if (!first) text += ',';
    first = false;
    text += std::to_string(b);
  }
  text += ']';
  return text;
}

// Guards the pointer below, not the work done through it; commands do not hold it while they run.
std::mutex g_plugin_mutex;
std::shared_ptr<SecureStoragePlugin> g_plugin;

}  // namespace

// Compares the paths as text after removing "." and ".." steps, without asking the file system.
// "/data/./a" matches "/data/a", but another path that reaches the same file through a link is
// refused.
std::expected<void, std::string> SecureStoragePlugin::own_snapshot(const std::string& snapshot_path) const {
  if (std::filesystem::path(snapshot_path).lexically_normal() == snapshot_.lexically_normal()) return {};
  return std::unexpected("snapshot path " + snapshot_path + " is refused: the secure store keeps its snapshot at " +
                         snapshot_.string());
}

// Takes the password by value so that it can wipe its own string: directly when the path is
// refused, otherwise through secret_of_text. The guarded copy is wiped and freed when this method
// returns.
Answer SecureStoragePlugin::initialize(const std::string& snapshot_path, std::string password) {
  if (auto own = own_snapshot(snapshot_path); !own) {
    wipe(password);
    return std::unexpected(own.error());
  }
  auto secret = secret_of_text(password);
  if (!secret) return std::unexpected(secret.error());
  if (auto opened = store_.initialize(snapshot_path, *secret); !opened) return failed(opened.error());
  return kNull;
}

Answer SecureStoragePlugin::create_client(const std::string& snapshot_path, const std::string& client) {
  if (auto own = own_snapshot(snapshot_path); !own) return std::unexpected(own.error());
  // The lookup can fail, and its error then ends the command before any client is touched. The
  // other methods that need a vault follow the same order.
  auto vault = store_.vault(snapshot_path);
  if (!vault) return failed(vault.error());
  if (auto made = (*vault)->create_client(client); !made) return failed(made.error());
  return kNull;
}

Answer SecureStoragePlugin::load_client(const std::string& snapshot_path, const std::string& client) {
  if (auto own = own_snapshot(snapshot_path); !own) return std::unexpected(own.error());
  auto vault = store_.vault(snapshot_path);
  if (!vault) return failed(vault.error());
  if (auto loaded = (*vault)->load_client(client); !loaded) return failed(loaded.error());
  return kNull;
}

Answer SecureStoragePlugin::get_store_record(const std::string& snapshot_path, const std::string& client,
                                             const std::string& key) {
  if (auto own = own_snapshot(snapshot_path); !own) return std::unexpected(own.error());
  auto vault = store_.vault(snapshot_path);
  if (!vault) return failed(vault.error());
  auto record = (*vault)->get_record(client, key);
  if (!record) return failed(record.error());
  // A missing record is not an error: it is answered with null, which the page can tell from a
  // record of no bytes, answered as "[]".
  if (!*record) return kNull;
  return framework::JsonText{byte_array_text(**record)};
}

// The lifetime, the path and the vault are checked before the value is decoded, so a malformed
// byte array is reported only when those three are in order. A lifetime of null counts as none.
Answer SecureStoragePlugin::save_store_record(const std::string& snapshot_path, const std::string& client,
                                              const std::string& key, const json::Json& value,
                                              const std::optional<json::Json>& lifetime) {
  // Records that expire are not kept by this store; refusing beats keeping one forever.
  if (lifetime && !lifetime->is_null()) return std::unexpected(std::string("record lifetimes are not supported"));
  if (auto own = own_snapshot(snapshot_path); !own) return std::unexpected(own.error());
  auto vault = store_.vault(snapshot_path);
  if (!vault) return failed(vault.error());
  auto secret = secret_of_byte_array(value);
  if (!secret) return std::unexpected(secret.error());
  // Ownership of the guarded buffer passes to the vault; the value is not copied back into
  // ordinary memory here.
  if (auto saved = (*vault)->save_record(client, key, std::move(*secret)); !saved) return failed(saved.error());
  return kNull;
}

Answer SecureStoragePlugin::remove_store_record(const std::string& snapshot_path, const std::string& client,
                                                const std::string& key) {
  if (auto own = own_snapshot(snapshot_path); !own) return std::unexpected(own.error());
  auto vault = store_.vault(snapshot_path);
  if (!vault) return failed(vault.error());
  if (auto removed = (*vault)->remove_record(client, key); !removed) return failed(removed.error());
  return kNull;
}

// This is the one command here that calls the vault's save; the methods that change clients or
// records do not call it themselves.
Answer SecureStoragePlugin::save(const std::string& snapshot_path) {
  if (auto own = own_snapshot(snapshot_path); !own) return std::unexpected(own.error());
  auto vault = store_.vault(snapshot_path);
  if (!vault) return failed(vault.error());
  if (auto saved = (*vault)->save(); !saved) return failed(saved.error());
  return kNull;
}

// The snapshot belongs to the application data directory, while the salt file below uses the local
// one. If the directory cannot be resolved, the result is an error, not a substitute location.
std::expected<std::filesystem::path, std::string> secure_storage_snapshot_path(const framework::PathResolver& paths) {
  auto dir = paths.app_data_dir();
  if (!dir) return std::unexpected(std::string("could not resolve app data dir"));
  return *dir / "quon-desktop.hold";
}

std::expected<std::filesystem::path, std::string> secure_storage_salt_path(const framework::PathResolver& paths) {
  auto dir = paths.app_local_data_dir();
  if (!dir) return std::unexpected(std::string("could not resolve app local data dir"));
  return *dir / "salt.txt";
}

// Replaces any plug-in registered before. Commands already running hold a share of the old one and
// finish with it.
void install_secure_storage_plugin(std::shared_ptr<SecureStoragePlugin> plugin) {
  std::lock_guard lock(g_plugin_mutex);
  g_plugin = std::move(plugin);
}

std::shared_ptr<SecureStoragePlugin> secure_storage_plugin() {
  std::lock_guard lock(g_plugin_mutex);
  // Returns a copied share made under the lock, so the object stays valid for the caller even if
  // another is installed meanwhile.
  return g_plugin;
}

namespace {

std::expected<std::shared_ptr<SecureStoragePlugin>, std::string> plugin_or_error() {
  auto plugin = secure_storage_plugin();
  if (!plugin) return std::unexpected(std::string("the secure-storage plug-in is not registered"));
  return plugin;
}

// Runs call on the registered plug-in, or answers with an error if there is none. The local share
// lives until call returns, which is why the lambdas can take a plain reference.
template <class F>
Answer with_plugin(F&& call) {
  auto plugin = plugin_or_error();
  if (!plugin) return std::unexpected(plugin.error());
  return call(**plugin);
}

Answer cmd_initialize(std::string snapshot_path, std::string password) {
  // The password is moved along, so the method receives the string it is going to wipe.
  return with_plugin([&](SecureStoragePlugin& p) { return p.initialize(snapshot_path, std::move(password)); });
}
Answer cmd_create_client(std::string snapshot_path, std::string client) {
  return with_plugin([&](SecureStoragePlugin& p) { return p.create_client(snapshot_path, client); });
}
Answer cmd_load_client(std::string snapshot_path, std::string client) {
  return with_plugin([&](SecureStoragePlugin& p) { return p.load_client(snapshot_path, client); });
}
Answer cmd_get_store_record(std::string snapshot_path, std::string client, std::string key) {
  return with_plugin([&](SecureStoragePlugin& p) { return p.get_store_record(snapshot_path, client, key); });
}
Answer cmd_save_store_record(std::string snapshot_path, std::string client, std::string key, json::Json value,
                             std::optional<json::Json> lifetime) {
  return with_plugin(
      [&](SecureStoragePlugin& p) { return p.save_store_record(snapshot_path, client, key, value, lifetime); });
}
Answer cmd_remove_store_record(std::string snapshot_path, std::string client, std::string key) {
  return with_plugin([&](SecureStoragePlugin& p) { return p.remove_store_record(snapshot_path, client, key); });
}
Answer cmd_save(std::string snapshot_path) {
  return with_plugin([&](SecureStoragePlugin& p) { return p.save(snapshot_path); });
}

// Granted to the page but not used by it: answered plainly rather than left unknown.
Answer cmd_save_secret(framework::AppHandle) {
  return std::unexpected(std::string("save_secret is not supported by the secure-storage plug-in"));
}
Answer cmd_execute_procedure(framework::AppHandle) {
  return std::unexpected(std::string("execute_procedure is not supported by the secure-storage plug-in"));
}

// The names stand in the order of each function's parameters: for get_store_record, snapshotPath,
// client and key belong to snapshot_path, client and key. These are all strings, so a swapped pair
// would still compile and mix up the values.
const framework::CommandRow kRows[] = {
    framework::async_command<&cmd_initialize>("initialize", {"snapshotPath", "password"}),
    framework::async_command<&cmd_create_client>("create_client", {"snapshotPath", "client"}),
    framework::async_command<&cmd_load_client>("load_client", {"snapshotPath", "client"}),
    framework::async_command<&cmd_get_store_record>("get_store_record", {"snapshotPath", "client", "key"}),
    framework::async_command<&cmd_save_store_record>("save_store_record",
                                                     {"snapshotPath", "client", "key", "value", "lifetime"}),
    framework::async_command<&cmd_remove_store_record>("remove_store_record", {"snapshotPath", "client", "key"}),
    framework::async_command<&cmd_save>("save", {"snapshotPath"}),
    framework::async_command<&cmd_save_secret>("save_secret", {"app"}),
    framework::async_command<&cmd_execute_procedure>("execute_procedure", {"app"}),
};

}  // namespace

// The span points at a static array and stays valid until the program ends. SecureStorageAppPlugin
// searches it by name, so a new command needs only a function and a row.
std::span<const framework::CommandRow> secure_storage_command_rows() { return kRows; }

}  // namespace quon::vault
