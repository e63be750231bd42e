#pragma once

#include <string>
#include <tuple>

#include "json/codec.hpp"

namespace quon::records {

// The pairing with the local gateway. The page sees camelCase keys; pairing.json
// holds the snake_case ones, and both are read.
struct OnboardPairing {
  std::string gateway_url;
  std::string session_token;
  std::string profile = "default";

  friend bool operator==(const OnboardPairing&, const OnboardPairing&) = default;
};

inline std::string default_profile_name() { return "default"; }

// pairing.json: compact, keys sorted (gateway_url, profile, session_token).
std::string pairing_file_text(const OnboardPairing& pairing);

}  // namespace quon::records

namespace quon::json {

template <>
struct RecordTraits<records::OnboardPairing> {
  using R = records::OnboardPairing;
  static constexpr std::string_view name = "OnboardPairing";
  static constexpr auto fields =
      std::make_tuple(required("gatewayUrl", &R::gateway_url).with_alias("gateway_url"),
                      required("sessionToken", &R::session_token).with_alias("session_token"),
                      defaulted("profile", &R::profile, &records::default_profile_name));
};

}  // namespace quon::json
