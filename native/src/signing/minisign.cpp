/*
 * Decodes minisign public keys and signature texts into fixed-size fields and checks a message
 * against them. Both decoders turn Base64 into a raw block of two tag bytes, eight key identifier
 * bytes and then the key or signature, and refuse a block of another size. verify takes the
 * decoded values and needs two signatures to hold: one over the message digest, one over that
 * signature and the trusted comment. Decoding and verifying each initialise libsodium first, so
 * callers need no setup of their own.
 */
#include "signing/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

namespace quon::framework::minisign {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kLegacyTag = "Ed";
constexpr std::string_view kPrehashedTag = "ED";

void ensure_sodium() {
  // sodium_init may be called from any thread, any number of times.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

// Decodes standard Base64 that must yield exactly out.size() bytes.
bool decode_exact(std::string_view text, std::span<std::uint8_t> out) {
  std::size_t written = 0;
  const char* end = nullptr;
  // Fails when the text decodes to more than out.size() bytes or its padding is wrong. The null
  // argument means that no characters, such as spaces, are skipped.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success, so the end is compared here. The count catches a text that is too short.
  return written == out.size() && end == text.data() + text.size();
}

// Applied to the key text only. The Base64 lines of a signature are decoded untrimmed, so a stray
// space there is an encoding error.
std::string_view trim_ascii(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Lines without their line ends; a final line break does not open an empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text and copy nothing, so that text must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    // On a last line without a line feed, end is npos and substr takes the rest. For example,
    // "a\r\n\nb" gives "a", "" and "b".
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The two tags differ only in the case of their second letter, so the comparison must stay
// case-sensitive.
std::expected<Algorithm, Error> algorithm_of(std::string_view tag) {
  if (tag == kPrehashedTag) return Algorithm::prehashed;
  if (tag == kLegacyTag) return Algorithm::legacy;
  return std::unexpected(Error::unsupported_algorithm);
}

}  // namespace

std::string_view error_text(Error error) {
  switch (error) {
    case Error::invalid_encoding:
      return "Invalid encoding in minisign data";
    case Error::different_key:
      return "The signature was created with a different key than the one provided";
    case Error::unexpected_algorithm:
      return "Unexpected signature algorithm";
    case Error::unsupported_algorithm:
      return "This signature algorithm is not supported by this implementation";
    case Error::verification_failed:
      return "The signature verification failed";
  }
  // Reached only by a value outside the enumeration. Without a default label, a compiler can warn
  // when a new error has no text.
  return "The signature verification failed";
}

std::expected<PublicKey, Error> PublicKey::decode(std::string_view base64) {
  ensure_sodium();
  // 42 bytes in all, which Base64 writes as 56 characters without padding.
  std::array<std::uint8_t, 2 + 8 + 32> raw{};
  if (!decode_exact(trim_ascii(base64), raw)) return std::unexpected(Error::invalid_encoding);
  // Keys carry the legacy tag whatever kind of signature they make.
  if (std::string_view(reinterpret_cast<const char*>(raw.data()), 2) != kLegacyTag) {
    return std::unexpected(Error::unsupported_algorithm);
  }
  PublicKey key;
  std::copy_n(raw.begin() + 2, key.key_id.size(), key.key_id.begin());
  // The key starts at byte 10, after the tag in bytes 0 to 1 and the identifier in bytes 2 to 9.
  std::copy_n(raw.begin() + 10, key.key.size(), key.key.begin());
  return key;
}

std::expected<Signature, Error> Signature::decode(std::string_view text) {
  ensure_sodium();
  auto lines = split_lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Empty lines at the end are already gone, but one between the others still counts and makes the
  // text invalid.
  if (lines.size() != 4) return std::unexpected(Error::invalid_encoding);
  // The untrusted comment is checked for its prefix and then discarded, since neither signature
  // covers it.
  if (!lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(Error::invalid_encoding);
  }

  std::array<std::uint8_t, 2 + 8 + 64> raw{};
  if (!decode_exact(lines[1], raw)) return std::unexpected(Error::invalid_encoding);
  // A legacy tag decodes without error; verify refuses it later, with a different error from the
  // one an unknown tag gets here.
  auto algorithm = algorithm_of(std::string_view(reinterpret_cast<const char*>(raw.data()), 2));
  if (!algorithm) return std::unexpected(algorithm.error());

  Signature signature;
  signature.algorithm = *algorithm;
  std::copy_n(raw.begin() + 2, signature.key_id.size(), signature.key_id.begin());
  std::copy_n(raw.begin() + 10, signature.signature.size(), signature.signature.begin());
  // Kept byte for byte after the prefix, because the global signature is checked over exactly
  // these bytes.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  if (!decode_exact(lines[3], signature.global_signature)) return std::unexpected(Error::invalid_encoding);
  return signature;
}

std::expected<void, Error> verify(const PublicKey& key, const Signature& signature, std::string_view message) {
  ensure_sodium();
  // Compared first so that a wrong key gets its own error. A matching identifier proves nothing by
  // itself; the signature checks below do.
  if (signature.key_id != key.key_id) return std::unexpected(Error::different_key);
  if (signature.algorithm != Algorithm::prehashed) return std::unexpected(Error::unexpected_algorithm);

  // The maximum size is 64 bytes, which makes this the unkeyed BLAKE2b-512 that prehashed
  // signatures cover. Another length would give a different hash, and valid signatures would fail.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                     message.size(), nullptr, 0);
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0) {
    return std::unexpected(Error::verification_failed);
  }

  // The order matters: 64 signature bytes, then the comment, so a 10-byte comment gives 74 bytes.
  // This binds the comment to this one signature, and a comment taken from another signature
  // fails.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) !=
      0) {
    return std::unexpected(Error::verification_failed);
  }
  return {};
}

}  // namespace quon::framework::minisign
