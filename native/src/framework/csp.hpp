#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quon::framework {

// The placeholder a served HTML document carries where its inline style needs the load's nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__QUON_STYLE_NONCE__";

// The policy sent with an HTML answer: the configured policy with the script hashes added to
// script-src and the load's nonce to style-src. A directive that is missing starts from
// default-src, so adding a source never takes away what default-src allowed.
std::string assemble_csp(std::string_view policy, std::span<const std::string> script_hashes,
                         std::string_view style_nonce);

// A fresh random nonce: 24 base64 characters from 18 random bytes.
std::string make_nonce();

// The document with every placeholder replaced by the nonce.
std::string fill_style_nonce(std::string_view document, std::string_view nonce);

}  // namespace quon::framework
