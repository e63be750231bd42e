/*
 * Translates between a release's version and platform and the trusted comment that carries them.
 * What trusted_comment_for writes, signed_release_of reads back, provided both values are
 * non-empty and contain no blanks or tabs.
 */
#include "updater/signed_release.hpp"

#include <optional>

namespace quon::updater {

namespace {

// The colon belongs to the prefix, so a field such as "versions:1" does not match; field_name
// drops it for messages.
constexpr std::string_view kVersionField = "version:";
constexpr std::string_view kPlatformField = "platform:";

std::string field_name(std::string_view field) { return std::string(field.substr(0, field.size() - 1)); }

}  // namespace

std::expected<SignedRelease, std::string> signed_release_of(std::string_view trusted_comment) {
  std::optional<std::string> version, platform;
  std::string_view rest = trusted_comment;
  while (!rest.empty()) {
    auto start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    // Without a further separator the search gives npos, and substr then takes all that is left as
    // the last field.
    auto field = rest.substr(0, rest.find_first_of(" \t"));
    rest.remove_prefix(field.size());
    for (auto [name, slot] : {std::pair{kVersionField, &version}, std::pair{kPlatformField, &platform}}) {
      if (!field.starts_with(name)) continue;
      // A repeat is refused even if the values agree, so the result never depends on which one is
      // read.
      if (*slot) return std::unexpected("the trusted comment names its " + field_name(name) + " twice");
      *slot = std::string(field.substr(name.size()));
    }
  }
  // A bare "version:" fills the slot with an empty string, which counts as missing here.
  if (!version || version->empty()) return std::unexpected(std::string("the trusted comment names no version"));
  if (!platform || platform->empty()) return std::unexpected(std::string("the trusted comment names no platform"));
  return SignedRelease{std::move(*version), std::move(*platform)};
}

std::string trusted_comment_for(std::string_view version, std::string_view platform) {
  return std::string(kVersionField) + std::string(version) + " " + std::string(kPlatformField) + std::string(platform);
}

}  // namespace quon::updater
