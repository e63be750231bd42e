#pragma once

// The snapshot file: a fixed header (magic, format, key-derivation limits, password check,
// nonce, content length) followed by the content sealed with XChaCha20-Poly1305, the header
// serving as associated data so that no byte of the file can change unnoticed.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "vault/secret_buffer.hpp"
#include "vault/vault_error.hpp"
#include "vault/vault_key.hpp"

namespace quon::vault {

using Records = std::map<std::string, SecretBuffer, std::less<>>;
using Clients = std::map<std::string, Records, std::less<>>;

inline constexpr std::size_t kKeyCheckBytes = 16;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kHeaderBytes = 8 + 1 + 1 + 4 + 8 + kKeyCheckBytes + kNonceBytes + 8;
inline constexpr std::uint64_t kMaxContentBytes = 64ull << 20;

struct SnapshotHeader {
  KdfLimits limits;
  std::array<std::uint8_t, kKeyCheckBytes> key_check;
  std::array<std::uint8_t, kNonceBytes> nonce;
  std::uint64_t content_length;
};

// `name` is how messages refer to the file ("snapshot /path").
std::expected<SnapshotHeader, VaultError> read_snapshot_header(std::span<const std::uint8_t> file,
                                                               const std::string& name);

// What the password check in the header holds for this key.
std::array<std::uint8_t, kKeyCheckBytes> key_check_of(const SecretBuffer& key);

// Opens a whole file with the key derived for its header's limits.
std::expected<Clients, VaultError> open_snapshot(std::span<const std::uint8_t> file, const SecretBuffer& key,
                                                 const std::string& name);

// The whole file for these clients, with a fresh nonce.
std::expected<std::vector<std::uint8_t>, VaultError> seal_snapshot(const Clients& clients, const SecretBuffer& key,
                                                                   const KdfLimits& limits);

}  // namespace quon::vault
