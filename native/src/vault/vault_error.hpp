#pragma once

#include <string>

namespace quon::vault {

enum class VaultErrorKind {
  wrong_password,
  truncated,       // the snapshot ends early
  tampered,        // the snapshot fails authentication
  not_a_snapshot,  // foreign file, or a format this build does not read
  salt_missing,    // a snapshot exists but the salt that keys it is gone
  salt_malformed,
  io,
  not_initialized,
  client_not_found,
  invalid_argument,
  memory,
};

struct VaultError {
  VaultErrorKind kind;
  std::string message;
};

}  // namespace quon::vault
