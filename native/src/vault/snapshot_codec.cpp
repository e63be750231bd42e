/*
 * Turns the in-memory clients and records into the bytes of an encrypted file and back. Sealing
 * measures the content, serialises it into a secret buffer, encodes the header and encrypts the
 * content with that header as associated data. Opening parses the header, compares the key check,
 * checks the file length, decrypts and then parses the content. The header has to be readable
 * before there is a key, because it carries the limits the key is derived with. Callers pass in
 * and get back whole byte arrays; no file is touched here.
 */
#include "vault/snapshot_codec.hpp"

#include <sodium.h>

#include <cstring>
#include <string_view>

namespace quon::vault {

namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'Q', 'U', 'O', 'N', 'H', 'O', 'L', 'D'};
constexpr std::uint8_t kFormatVersion = 1;
constexpr std::uint8_t kKdfArgon2id = 1;
constexpr std::string_view kCheckMessage = "quon vault password check";

// Little-endian whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void put_u32(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u64(std::uint8_t* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Undoes put_u32 by starting at the highest byte; the caller makes sure that four bytes are there.
std::uint32_t get_u32(const std::uint8_t* in) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}
std::uint64_t get_u64(const std::uint8_t* in) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}

VaultError fault(VaultErrorKind kind, const std::string& name, const std::string& what) {
  return {kind, name + " " + what};
}

// Field order and widths must stay in step with read_snapshot_header: 8 magic, 1 format, 1 key
// derivation, 4 opslimit, 8 memlimit, 16 check, 24 nonce and 8 length bytes, 70 in all.
std::array<std::uint8_t, kHeaderBytes> encode_header(const SnapshotHeader& h) {
  std::array<std::uint8_t, kHeaderBytes> out{};
  std::uint8_t* p = out.data();
  std::memcpy(p, kMagic.data(), kMagic.size());
  p += kMagic.size();
  *p++ = kFormatVersion;
  *p++ = kKdfArgon2id;
  put_u32(p, h.limits.opslimit);
  p += 4;
  put_u64(p, h.limits.memlimit);
  p += 8;
  std::memcpy(p, h.key_check.data(), kKeyCheckBytes);
  p += kKeyCheckBytes;
  std::memcpy(p, h.nonce.data(), kNonceBytes);
  p += kNonceBytes;
  put_u64(p, h.content_length);
  return out;
}

// Content layout, little-endian: u32 client count; per client u32 name length, name, u32
// record count; per record u32 key length, key, u32 value length, value.
std::size_t content_size(const Clients& clients) {
  // The leading 4 is the client count, so an empty vault takes 4 bytes. One client "a" with a
  // record "k" of 3 bytes takes 4 + (4 + 1 + 4) + (4 + 1 + 4 + 3) = 25.
  std::size_t size = 4;
  for (const auto& [name, records] : clients) {
    size += 4 + name.size() + 4;
    for (const auto& [key, value] : records) size += 4 + key.size() + 4 + value.size();
  }
  return size;
}

// Does no bounds check: out must hold content_size(clients) bytes, so a layout change has to be
// made in both functions and in read_content.
void write_content(const Clients& clients, std::span<std::uint8_t> out) {
  std::uint8_t* p = out.data();
  auto put_bytes = [&](const void* data, std::size_t n) {
    put_u32(p, static_cast<std::uint32_t>(n));
    p += 4;
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (n) std::memcpy(p, data, n);
    p += n;
  };
  put_u32(p, static_cast<std::uint32_t>(clients.size()));
  p += 4;
  for (const auto& [name, records] : clients) {
    put_bytes(name.data(), name.size());
    put_u32(p, static_cast<std::uint32_t>(records.size()));
    p += 4;
    for (const auto& [key, value] : records) {
      put_bytes(key.data(), key.size());
      auto bytes = value.read();
      put_bytes(bytes.bytes().data(), bytes.bytes().size());
    }
  }
}

// A cursor that takes bytes off the front of rest_ and returns false when too few are left, so a
// length found in the file cannot lead past its end. A failed bytes() may already have consumed
// the length, so the caller has to stop at the first false.
class ContentReader {
 public:
  explicit ContentReader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}
  bool u32(std::uint32_t& v) {
    if (rest_.size() < 4) return false;
    v = get_u32(rest_.data());
    rest_ = rest_.subspan(4);
    return true;
  }
  bool bytes(std::span<const std::uint8_t>& out) {
    std::uint32_t n = 0;
    if (!u32(n) || rest_.size() < n) return false;
    // out points into the content instead of copying it, so it is valid only as long as that
    // buffer.
    out = rest_.first(n);
    rest_ = rest_.subspan(n);
    return true;
  }
  bool done() const { return rest_.empty(); }

 private:
  std::span<const std::uint8_t> rest_;
};

std::expected<Clients, VaultError> read_content(std::span<const std::uint8_t> content, const std::string& name) {
  auto malformed = [&] { return std::unexpected(fault(VaultErrorKind::tampered, name, "holds malformed content")); };
  ContentReader reader(content);
  Clients clients;
  std::uint32_t client_count = 0;
  if (!reader.u32(client_count)) return malformed();
  for (std::uint32_t c = 0; c < client_count; ++c) {
    std::span<const std::uint8_t> client_name;
    std::uint32_t record_count = 0;
    if (!reader.bytes(client_name) || !reader.u32(record_count)) return malformed();
    // Makes the client even when it has no records. A repeated client name adds to the same
    // client, and a repeated key below keeps the last value.
    Records& records = clients[std::string(client_name.begin(), client_name.end())];
    for (std::uint32_t r = 0; r < record_count; ++r) {
      std::span<const std::uint8_t> key, value;
      if (!reader.bytes(key) || !reader.bytes(value)) return malformed();
      // The span points into the decrypted buffer, which open_snapshot releases on return, so the
      // value needs a buffer of its own.
      auto secret = SecretBuffer::copy_of(value);
      if (!secret) return std::unexpected(VaultError{VaultErrorKind::memory, secret.error()});
      records.insert_or_assign(std::string(key.begin(), key.end()), std::move(*secret));
    }
  }
  // Leftover bytes mean that the counts do not describe the whole content, so it is refused rather
  // than partly accepted.
  if (!reader.done()) return malformed();
  return clients;
}

}  // namespace

std::expected<SnapshotHeader, VaultError> read_snapshot_header(std::span<const std::uint8_t> file,
                                                               const std::string& name) {
  // Compares as much of the magic as the file has: the 3 bytes "QUO" are reported as truncated,
  // "ABC" as not a snapshot. An empty file skips memcmp and counts as truncated.
  std::size_t magic_seen = std::min(file.size(), kMagic.size());
  if (magic_seen > 0 && std::memcmp(file.data(), kMagic.data(), magic_seen) != 0) {
    return std::unexpected(fault(VaultErrorKind::not_a_snapshot, name, "is not a vault snapshot"));
  }
  if (file.size() < kHeaderBytes) {
    return std::unexpected(fault(VaultErrorKind::truncated, name,
                                 "is truncated: " + std::to_string(file.size()) + " bytes, shorter than its header"));
  }
  const std::uint8_t* p = file.data() + kMagic.size();
  if (p[0] != kFormatVersion || p[1] != kKdfArgon2id) {
    return std::unexpected(
        fault(VaultErrorKind::not_a_snapshot, name,
              "has format " + std::to_string(p[0]) + "." + std::to_string(p[1]) + ", which this version cannot read"));
  }
  p += 2;
  SnapshotHeader h{};
  h.limits.opslimit = get_u32(p);
  p += 4;
  h.limits.memlimit = get_u64(p);
  p += 8;
  std::memcpy(h.key_check.data(), p, kKeyCheckBytes);
  p += kKeyCheckBytes;
  std::memcpy(h.nonce.data(), p, kNonceBytes);
  p += kNonceBytes;
  h.content_length = get_u64(p);
  // Nothing here is authenticated yet. The limits are checked before a key is derived with them,
  // and the length bound keeps the size sum in open_snapshot from overflowing and its content
  // buffer within 64 MiB.
  if (!kdf_limits_acceptable(h.limits) || h.content_length > kMaxContentBytes) {
    return std::unexpected(fault(VaultErrorKind::tampered, name, "has a damaged header"));
  }
  return h;
}

// The result depends on the key alone, so open_snapshot can recompute it and compare before
// decrypting anything.
std::array<std::uint8_t, kKeyCheckBytes> key_check_of(const SecretBuffer& key) {
  std::array<std::uint8_t, kKeyCheckBytes> check{};
  auto bytes = key.read();
  // The second half of the key only ever keys this check; the first half only the cipher.
  crypto_generichash(check.data(), check.size(), reinterpret_cast<const unsigned char*>(kCheckMessage.data()),
                     kCheckMessage.size(), bytes.bytes().data() + kCipherKeyBytes, kVaultKeyBytes - kCipherKeyBytes);
  return check;
}

std::expected<Clients, VaultError> open_snapshot(std::span<const std::uint8_t> file, const SecretBuffer& key,
                                                 const std::string& name) {
  auto header = read_snapshot_header(file, name);
  if (!header) return std::unexpected(header.error());
  auto expected_check = key_check_of(key);
  // Decryption alone could not tell a wrong password from a damaged file, so this check comes
  // first and gives the password its own error.
  if (sodium_memcmp(expected_check.data(), header->key_check.data(), kKeyCheckBytes) != 0) {
    return std::unexpected(
        fault(VaultErrorKind::wrong_password, name, "cannot be opened: the vault password is wrong"));
  }
  // For an empty vault this is 70 + 4 + 16 = 90 bytes: a file of 80 is truncated, one of 95 has 5
  // trailing bytes. Past both checks the plaintext exactly fills the buffer allocated below.
  const std::uint64_t expected_size = kHeaderBytes + header->content_length + kTagBytes;
  if (file.size() < expected_size) {
    return std::unexpected(
        fault(VaultErrorKind::truncated, name,
              "is truncated: " + std::to_string(file.size()) + " of " + std::to_string(expected_size) + " bytes"));
  }
  if (file.size() > expected_size) {
    return std::unexpected(fault(VaultErrorKind::tampered, name,
                                 "has " + std::to_string(file.size() - expected_size) + " unexpected trailing bytes"));
  }
  auto content = SecretBuffer::allocate(static_cast<std::size_t>(header->content_length));
  if (!content) return std::unexpected(VaultError{VaultErrorKind::memory, content.error()});
  {
    auto out = content->write();
    auto key_bytes = key.read();
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.bytes().data(), &written, nullptr, file.data() + kHeaderBytes,
                                                   file.size() - kHeaderBytes, file.data(), kHeaderBytes,
                                                   header->nonce.data(), key_bytes.bytes().data()) != 0) {
      return std::unexpected(fault(VaultErrorKind::tampered, name, "failed authentication: it was altered or damaged"));
    }
  }
  auto view = content->read();
  return read_content(view.bytes(), name);
}

std::expected<std::vector<std::uint8_t>, VaultError> seal_snapshot(const Clients& clients, const SecretBuffer& key,
                                                                   const KdfLimits& limits) {
  std::size_t size = content_size(clients);
  // The same bound that read_snapshot_header enforces, so what is sealed here is not refused for
  // its length later. It also keeps the lengths and counts within their u32 fields.
  if (size > kMaxContentBytes) {
    return std::unexpected(VaultError{VaultErrorKind::invalid_argument, "the vault content exceeds 64 MiB"});
  }
  auto content = SecretBuffer::allocate(size);
  if (!content) return std::unexpected(VaultError{VaultErrorKind::memory, content.error()});
  {
    auto out = content->write();
    write_content(clients, out.bytes());
  }
  SnapshotHeader header{limits, key_check_of(key), {}, size};
  // Drawn before encode_header, since the nonce is part of the authenticated header. The key stays
  // the same from save to save, and this cipher must not see one nonce twice under one key; 24
  // random bytes make a repeat negligible.
  randombytes_buf(header.nonce.data(), header.nonce.size());
  auto head = encode_header(header);
  std::vector<std::uint8_t> file(kHeaderBytes + size + kTagBytes);
  std::memcpy(file.data(), head.data(), head.size());
  auto plain = content->read();
  auto key_bytes = key.read();
  unsigned long long written = 0;
  // The associated data is the same head that was copied to the front of the file. The call writes
  // size + 16 bytes, the tag after the ciphertext, which fills the rest of the vector.
  crypto_aead_xchacha20poly1305_ietf_encrypt(file.data() + kHeaderBytes, &written, plain.bytes().data(), size,
                                             head.data(), head.size(), nullptr, header.nonce.data(),
                                             key_bytes.bytes().data());
  return file;
}

}  // namespace quon::vault
