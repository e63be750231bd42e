/*
 * Turns the public key setting into a reusable signature check. The setting is decoded from base64
 * to the text of a key file, key_line picks the key out of it, and the returned function keeps the
 * parsed key. A bad setting therefore fails before any check exists, while a bad signature fails
 * in the call that brings it.
 */
#include "updater/update_signature.hpp"

#include <sodium.h>

#include <vector>

#include "signing/minisign.hpp"

namespace quon::updater {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The key line: the first non-empty line that is not the comment.
std::string_view key_line(std::string_view file) {
  // A last line without a newline still counts: end is npos, substr takes the whole rest, and the
  // loop stops after looking at it.
  while (!file.empty()) {
    auto end = file.find('\n');
    auto line = trim(file.substr(0, end));
    if (!line.empty() && !line.starts_with("untrusted comment:")) return line;
    if (end == std::string_view::npos) break;
    file.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

std::expected<SignatureCheck, std::string> signature_check_for(std::string_view pubkey_setting) {
  // sodium_init answers 1 when the library is already running, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) return std::unexpected(std::string("the cryptography library could not start"));
  // Decoded base64 is never longer than its text, so the setting's size is room enough; length
  // then tells how much was really written.
  std::vector<unsigned char> file(pubkey_setting.size());
  std::size_t length = 0;
  // The ignored characters let the setting be wrapped over several lines. With no end pointer
  // given, text left over after the base64 is an error.
  if (sodium_base642bin(file.data(), file.size(), pubkey_setting.data(), pubkey_setting.size(), " \n\r\t", &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected(std::string("the updater public key is not base64"));
  }
  std::string_view text(reinterpret_cast<const char*>(file.data()), length);
  namespace minisign = framework::minisign;
  auto key = minisign::PublicKey::decode(key_line(text));
  if (!key) {
    return std::unexpected("the updater public key is not a minisign public key: " +
                           std::string(minisign::error_text(key.error())));
  }
  // The key is captured by value, since the check outlives this function and its buffers.
  return SignatureCheck([key = *key](std::span<const std::uint8_t> data,
                                     std::string_view signature_text) -> std::expected<std::string, std::string> {
    auto signature = minisign::Signature::decode(signature_text);
    if (!signature) return std::unexpected(std::string(minisign::error_text(signature.error())));
    std::string_view message(reinterpret_cast<const char*>(data.data()), data.size());
    if (auto verified = minisign::verify(key, *signature, message); !verified) {
      return std::unexpected(std::string(minisign::error_text(verified.error())));
    }
    // Reached only once verify has succeeded, so a caller never gets a comment from a signature
    // that failed.
    return std::move(signature->trusted_comment);
  });
}

}  // namespace quon::updater
