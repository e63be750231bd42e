#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "vault/secret_buffer.hpp"
#include "vault/vault_error.hpp"

namespace quon::vault {

inline constexpr std::size_t kSaltBytes = 16;
using Salt = std::array<std::uint8_t, kSaltBytes>;

// Cost of the Argon2id password hash. Stored in each snapshot, so a later build can raise it
// and still open older snapshots.
struct KdfLimits {
  std::uint32_t opslimit;
  std::uint64_t memlimit;  // bytes

  friend bool operator==(const KdfLimits&, const KdfLimits&) = default;
};

KdfLimits default_kdf_limits();
// The cheapest limits the hash accepts; tests only.
KdfLimits minimal_kdf_limits();
// Limits read from a snapshot are bounded, so a doctored header cannot make opening take
// gigabytes or minutes before authentication fails.
bool kdf_limits_acceptable(const KdfLimits& limits);

// salt.txt: the salt as hexadecimal text on one line.
std::expected<Salt, VaultError> read_salt_file(const std::filesystem::path& path);
// Creates the salt file with fresh random bytes (mode 0600) unless one exists; a file that
// already exists is read, never replaced.
std::expected<Salt, VaultError> create_salt_file(const std::filesystem::path& path);

// The vault key: two 32-byte halves, one for the snapshot cipher and one for the password check.
inline constexpr std::size_t kCipherKeyBytes = 32;
inline constexpr std::size_t kVaultKeyBytes = 64;
std::expected<SecretBuffer, VaultError> derive_vault_key(const SecretBuffer& password, const Salt& salt,
                                                         const KdfLimits& limits);

}  // namespace quon::vault
