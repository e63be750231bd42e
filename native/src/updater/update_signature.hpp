#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "updater/updater.hpp"

namespace quon::updater {

// The signature check for the updater's public key setting: base64 of the two-line minisign
// public key file (a comment line, then the key line).
std::expected<SignatureCheck, std::string> signature_check_for(std::string_view pubkey_setting);

}  // namespace quon::updater
