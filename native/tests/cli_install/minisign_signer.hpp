#pragma once

// Makes minisign key pairs and signatures with libsodium, including the altered kinds a
// verifier must refuse.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quon::testing {

struct SigningKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};

  static SigningKey generate();
  // The 56 characters of Base64 of the public key.
  std::string public_key_base64() const;
};

struct SignOptions {
  bool legacy = false;                                // sign the message itself, tag "Ed"
  std::optional<std::array<std::uint8_t, 8>> key_id;  // written in place of the key's identifier
  std::optional<std::string> algorithm_tag;           // written in place of "ED" / "Ed"
  std::string trusted_comment = "timestamp:1797400000\tfile:latest.json\thashed";
};

// The text of a .minisig file.
std::string sign_minisign(const SigningKey& key, std::string_view message, const SignOptions& options = {});

// The same signature with another trusted comment line (the global signature left as it was).
std::string replace_trusted_comment(std::string_view signature_text, std::string_view comment);

std::string base64(std::string_view bytes);

}  // namespace quon::testing
