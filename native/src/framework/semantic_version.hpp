#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quon::framework {

// MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD], ordered by semantic-version precedence (build
// metadata does not count; a pre-release sorts before its release).
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;
  std::string build;  // without the "+"; not part of the order

  std::string text() const;

  std::strong_ordering operator<=>(const SemanticVersion& other) const;
  bool operator==(const SemanticVersion& other) const { return (*this <=> other) == 0; }
};

// A leading "v" is allowed; anything else malformed gives none.
std::optional<SemanticVersion> parse_version(std::string_view text);

}  // namespace quon::framework
