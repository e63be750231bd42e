/*
 * Builds minisign key and signature texts from libsodium primitives. Key generation initialises
 * libsodium before drawing the key pair and a random identifier. Signing first covers the message
 * or its 64-byte hash, then signs that signature again together with the trusted comment, and lays
 * both results out as four lines. The overrides in the options change only what is written, so a
 * text can claim a tag or identifier that does not fit its signature.
 */
#include "minisign_signer.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace quon::testing {

namespace {

// The view borrows the bytes, so the array behind it must outlive its use.
std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

std::string base64(std::string_view bytes) {
  // The encoded length counts a terminating NUL, which has to be cut off again after encoding.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

SigningKey SigningKey::generate() {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  SigningKey key;
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  randombytes_buf(key.key_id.data(), key.key_id.size());
  return key;
}

std::string SigningKey::public_key_base64() const {
  // 2 tag bytes, 8 of identifier and 32 of key make 42 bytes, hence 56 characters without padding.
  std::string raw = "Ed";
  raw += as_text(key_id.data(), key_id.size());
  raw += as_text(public_key.data(), public_key.size());
  return base64(raw);
}

std::string sign_minisign(const SigningKey& key, std::string_view message, const SignOptions& options) {
  std::array<std::uint8_t, 64> signature{};
  if (options.legacy) {
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), key.secret_key.data());
  } else {
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), key.secret_key.data());
  }
  std::string line = options.algorithm_tag.value_or(options.legacy ? "Ed" : "ED");
  const auto& id = options.key_id.value_or(key.key_id);
  line += as_text(id.data(), id.size());
  line += as_text(signature.data(), signature.size());

  std::vector<std::uint8_t> global(signature.begin(), signature.end());
  // The second signature covers the 64 raw signature bytes and the comment text, without the
  // "trusted comment: " prefix, the tag or the identifier.
  global.insert(global.end(), options.trusted_comment.begin(), options.trusted_comment.end());
  std::array<std::uint8_t, 64> global_signature{};
  crypto_sign_detached(global_signature.data(), nullptr, global.data(), global.size(), key.secret_key.data());

  return "untrusted comment: signature from test key\n" + base64(line) +
         "\ntrusted comment: " + options.trusted_comment + "\n" +
         base64(as_text(global_signature.data(), global_signature.size())) + "\n";
}

std::string replace_trusted_comment(std::string_view signature_text, std::string_view comment) {
  std::string text(signature_text);
  // The leading line break keeps the search from matching inside "untrusted comment: " on the
  // first line.
  auto start = text.find("\ntrusted comment: ");
  if (start == std::string::npos) throw std::runtime_error("no trusted comment");
  start += 1;
  auto end = text.find('\n', start);
  text.replace(start, end - start, "trusted comment: " + std::string(comment));
  return text;
}

}  // namespace quon::testing
