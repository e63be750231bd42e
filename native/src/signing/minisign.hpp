#pragma once

// Verification of minisign signatures (Ed25519 over the BLAKE2b-512 digest of the file, with
// a trusted comment bound by a second, global signature). Only the prehashed kind is
// accepted: the legacy kind that signs the file itself is refused.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quon::framework::minisign {

enum class Error {
  invalid_encoding,       // malformed Base64 or minisign text
  different_key,          // the signature's key identifier is not the key's
  unexpected_algorithm,   // a legacy signature
  unsupported_algorithm,  // an algorithm tag this verifier does not know
  verification_failed,    // the signature or the global signature does not hold
};

// The verifier's own text for each error, as users see it inside our messages.
std::string_view error_text(Error error);

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};

  // The 56 characters of Base64 of a public key (algorithm tag, key identifier, key);
  // surrounding white space is ignored.
  static std::expected<PublicKey, Error> decode(std::string_view base64);
};

enum class Algorithm { legacy, prehashed };

struct Signature {
  Algorithm algorithm = Algorithm::prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};

  // The text of a .minisig file: untrusted comment, signature, trusted comment, global signature.
  static std::expected<Signature, Error> decode(std::string_view text);
};

// Checks, in this order: key identifier, algorithm (prehashed only), the signature over the
// BLAKE2b-512 digest of the message, the global signature over signature and trusted comment.
std::expected<void, Error> verify(const PublicKey& key, const Signature& signature, std::string_view message);

}  // namespace quon::framework::minisign
