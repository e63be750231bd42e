/*
 * Parses, prints and orders semantic versions. parse_version cuts the text from the back, first
 * the build, then the pre-release, and splits the rest on dots; text() joins the fields again
 * without a leading "v". operator<=> leans on a rule the parser keeps, that numeric identifiers
 * have no leading zeros, because it compares them by length.
 */
#include "framework/semantic_version.hpp"

#include <algorithm>
#include <charconv>

namespace quon::framework {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view s) {
  // "0" passes but "01" does not. A number too large for 64 bits makes from_chars report an error,
  // so it gives none instead of wrapping.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty input gives one empty part. The
// callers' checks then refuse them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool identifier_ok(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

}  // namespace

std::optional<SemanticVersion> parse_version(std::string_view text) {
  if (text.starts_with("v")) text.remove_prefix(1);
  std::string_view build;
  // The plus is cut off before the dash is sought because a build may itself hold a dash:
  // "1.0.0+a-b" has no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    for (auto part : split(text.substr(plus + 1), '.')) {
      if (!identifier_ok(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    // Without this, "1.0.0-" would pass as a plain release, since an empty pre means no
    // pre-release below.
    if (pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  SemanticVersion v{*major, *minor, *patch, {}, std::string(build)};
  if (!pre.empty()) {
    for (auto part : split(pre, '.')) {
      if (!identifier_ok(part) || (all_digits(part) && part.size() > 1 && part[0] == '0')) return std::nullopt;
      v.prerelease.emplace_back(part);
    }
  }
  return v;
}

std::string SemanticVersion::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < prerelease.size(); ++i) out += (i == 0 ? "-" : ".") + prerelease[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  if (prerelease.empty() || other.prerelease.empty()) {
    // false sorts before true, so 1.0.0-rc comes before 1.0.0, and two releases are equal here.
    return prerelease.empty() <=> other.prerelease.empty();
  }
  for (std::size_t i = 0; i < std::min(prerelease.size(), other.prerelease.size()); ++i) {
    const auto& a = prerelease[i];
    const auto& b = other.prerelease[i];
    bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
      // Without leading zeros the longer number is the larger, so "9" sorts before "10" and no
      // conversion can overflow.
      if (auto c = a.size() <=> b.size(); c != 0) return c;
      if (auto c = a <=> b; c != 0) return c;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a <=> b; c != 0) {
      return c;
    }
  }
  return prerelease.size() <=> other.prerelease.size();
}

}  // namespace quon::framework
