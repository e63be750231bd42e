/*
 * Turns a password and a stored random salt into the vault key with Argon2id. The salt comes from
 * its text file, either read back or created on first use, and goes into the hash together with
 * cost limits that are checked first. The same password, salt and limits give the same key again,
 * so losing the salt or changing the limits makes an existing snapshot unreadable. Failures travel
 * as VaultError values whose kind tells a missing salt from a malformed or unreadable one.
 */
#include "vault/vault_key.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "vault/vault_files.hpp"

namespace quon::vault {

KdfLimits default_kdf_limits() {
  return {static_cast<std::uint32_t>(crypto_pwhash_OPSLIMIT_INTERACTIVE),
          static_cast<std::uint64_t>(crypto_pwhash_MEMLIMIT_INTERACTIVE)};
}

KdfLimits minimal_kdf_limits() {
  return {static_cast<std::uint32_t>(crypto_pwhash_OPSLIMIT_MIN),
          static_cast<std::uint64_t>(crypto_pwhash_MEMLIMIT_MIN)};
}

// Both ends are inclusive: at most 16 passes and 1 GiB (1 << 30 bytes). The lower ends are the
// library's own minimums, below which the hash would refuse to run.
bool kdf_limits_acceptable(const KdfLimits& limits) {
  constexpr std::uint32_t kMaxOps = 16;
  constexpr std::uint64_t kMaxMemory = 1ull << 30;
  return limits.opslimit >= crypto_pwhash_OPSLIMIT_MIN && limits.opslimit <= kMaxOps &&
         limits.memlimit >= crypto_pwhash_MEMLIMIT_MIN && limits.memlimit <= kMaxMemory;
}

namespace {

VaultError salt_error(VaultErrorKind kind, const std::filesystem::path& path, const std::string& what) {
  return {kind, "salt file " + path.string() + " " + what};
}

std::expected<Salt, VaultError> parse_salt(const std::filesystem::path& path, std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  Salt salt{};
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium_hex2bin stops at the first non-hexadecimal character and still
  // reports success. Of 32 characters with a 'g' after the first ten digits it decodes 5 bytes, so
  // only the length check catches it.
  if (text.size() != 2 * kSaltBytes ||
      sodium_hex2bin(salt.data(), salt.size(), text.data(), text.size(), nullptr, &length, &end) != 0 ||
      length != kSaltBytes) {
    return std::unexpected(
        salt_error(VaultErrorKind::salt_malformed, path,
                   "is malformed: expected " + std::to_string(2 * kSaltBytes) + " hexadecimal digits"));
  }
  return salt;
}

}  // namespace

std::expected<Salt, VaultError> read_salt_file(const std::filesystem::path& path) {
  auto text = read_small_file(path, 4096);
  if (!text) {
    if (text.error().missing) {
      return std::unexpected(salt_error(VaultErrorKind::salt_missing, path, "is missing"));
    }
    return std::unexpected(salt_error(VaultErrorKind::io, path, "cannot be read: " + text.error().text));
  }
  return parse_salt(path, std::string(text->begin(), text->end()));
}

std::expected<Salt, VaultError> create_salt_file(const std::filesystem::path& path) {
  // The library must be initialised before randombytes_buf is used below.
  if (!sodium_ready())
    return std::unexpected(VaultError{VaultErrorKind::memory, "the cryptography library could not start"});
  if (auto dir = create_private_dirs(path.parent_path()); !dir) {
    return std::unexpected(salt_error(VaultErrorKind::io, path, "cannot be created: " + dir.error()));
  }
  Salt salt{};
  randombytes_buf(salt.data(), salt.size());
  // 32 digits plus the terminating zero that sodium_bin2hex writes.
  char hex[2 * kSaltBytes + 1];
  sodium_bin2hex(hex, sizeof hex, salt.data(), salt.size());
  std::string line = std::string(hex) + "\n";
  // Published with link(), which refuses to replace: of two racing first runs one salt wins
  // and both use it.
  auto published = publish_new_file(path, line);
  if (!published)
    return std::unexpected(salt_error(VaultErrorKind::io, path, "cannot be created: " + published.error()));
  // The bytes generated here are dropped in favour of the file's. If that file is malformed the
  // caller gets the error, not a new salt.
  if (!*published) return read_salt_file(path);
  return salt;
}

std::expected<SecretBuffer, VaultError> derive_vault_key(const SecretBuffer& password, const Salt& salt,
                                                         const KdfLimits& limits) {
  if (!kdf_limits_acceptable(limits)) {
    return std::unexpected(VaultError{VaultErrorKind::not_a_snapshot, "the key derivation limits are out of range"});
  }
  auto key = SecretBuffer::allocate(kVaultKeyBytes);
  if (!key) return std::unexpected(VaultError{VaultErrorKind::memory, key.error()});
  {
    auto secret = password.read();
    auto out = key->write();
    // An empty password is hashed like any other; this gives the hash a valid pointer to go with
    // the length of zero.
    static const char kEmpty = 0;
    const char* text = secret.bytes().empty() ? &kEmpty : reinterpret_cast<const char*>(secret.bytes().data());
    if (crypto_pwhash(out.bytes().data(), out.bytes().size(), text, secret.bytes().size(), salt.data(), limits.opslimit,
                      static_cast<std::size_t>(limits.memlimit), crypto_pwhash_ALG_ARGON2ID13) != 0) {
      return std::unexpected(VaultError{VaultErrorKind::memory, "the password hash ran out of memory"});
    }
  }
  // The block above has ended, so the read and write accesses are released before the key moves
  // out.
  return std::move(*key);
}

}  // namespace quon::vault
