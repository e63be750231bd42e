/*
 * Decides whether a page's call may go ahead by testing its origin against the grants held in a
 * Capability. Plug-in commands are looked up by their full key, with denials taking precedence,
 * while application commands share one list of grants. Both checks compare window labels through
 * the same glob matcher that url_in_scope uses for addresses. No state is kept between calls, and
 * whatever no grant covers is refused with a text naming the key.
 */
#include "framework/capability.hpp"

#include <algorithm>

namespace quon::framework {

namespace {

constexpr std::string_view kPrefix = "plugin:";

std::string refusal(std::string_view key, std::string_view why) {
  return std::string(why) + ": " + std::string(key) + " not allowed by ACL";
}

// One matching pattern is enough; a grant with no window labels matches no window.
bool label_matches(const CommandGrant& grant, std::string_view label) {
  return std::any_of(grant.window_labels.begin(), grant.window_labels.end(),
                     [&](const std::string& pattern) { return wildcard_match(pattern, label); });
}

}  // namespace

bool is_core_module(std::string_view plugin) {
  static constexpr std::string_view kCore[] = {"app",       "event", "image",   "menu",  "path",
                                               "resources", "tray",  "webview", "window"};
  return std::find(std::begin(kCore), std::end(kCore), plugin) != std::end(kCore);
}

std::string permission_for(std::string_view key) {
  if (key.starts_with(kPrefix)) key.remove_prefix(kPrefix.size());
  auto bar = key.find('|');
  std::string_view plugin = key.substr(0, bar);
  // Without a bar the whole key counts as the plug-in and the command stays empty, so
  // "plugin:shell" gives "shell:allow-".
  std::string command(bar == std::string_view::npos ? std::string_view{} : key.substr(bar + 1));
  std::replace(command.begin(), command.end(), '_', '-');
  std::string out = is_core_module(plugin) ? "core:" : "";
  return out + std::string(plugin) + ":allow-" + command;
}

std::expected<void, std::string> check_command(const Capability& capability, std::string_view key,
                                               const CallOrigin& origin) {
  if (!key.starts_with(kPrefix) || key.find('|') == std::string_view::npos) {
    return std::unexpected(refusal(key, "not a plug-in command"));
  }
  // Tested before the grants, so a denied key is refused for every window and origin even when it
  // is also allowed.
  if (capability.denied.contains(key)) {
    auto permission = permission_for(key);
    permission.replace(permission.find(":allow-"), 7, ":deny-");
    return std::unexpected(refusal(key, "denied by " + permission));
  }
  auto it = capability.allowed.find(key);
  if (it == capability.allowed.end()) {
    return std::unexpected(refusal(key, "missing permission " + permission_for(key)));
  }
  // Grants are alternatives: one that fails on origin or label is skipped, and a later one can
  // still admit the call.
  for (const auto& grant : it->second) {
    if (grant.local_only && !origin.local) continue;
    if (label_matches(grant, origin.window_label)) return {};
  }
  if (!origin.local) {
    return std::unexpected(refusal(key, "permission " + permission_for(key) + " is granted to local pages only"));
  }
  return std::unexpected(refusal(key, "permission " + permission_for(key) + " is not granted to window `" +
                                          std::string(origin.window_label) + "`"));
}

std::expected<void, std::string> check_app_command(const Capability& capability, std::string_view key,
                                                   const CallOrigin& origin) {
  // The key plays no part in the decision, only in the refusal text, so a grant here opens all
  // application commands to its windows.
  for (const auto& grant : capability.app_commands) {
    if (grant.local_only && !origin.local) continue;
    if (label_matches(grant, origin.window_label)) return {};
  }
  if (!origin.local) return std::unexpected(refusal(key, "application commands are granted to local pages only"));
  return std::unexpected(
      refusal(key, "application commands are not granted to window `" + std::string(origin.window_label) + "`"));
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative glob with backtracking to the last star.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      // On a mismatch the last star takes one more character and matching resumes behind it. With
      // "a*bc" and "abbc", the star first takes nothing, "c" fails against the second "b", then
      // the star takes one "b" and "bc" fits the rest.
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars may match nothing; any literal left over means the text ended too early.
  return p == pattern.size();
}

bool url_in_scope(const UrlScope& scope, std::string_view url) {
  std::string normalized(url);
  auto colon = normalized.find(':');
  // An address without a scheme is out of scope, even if a pattern is just "*".
  if (colon == std::string::npos) return false;
  // Only the part before the colon is lowered, and patterns are used as written, so their schemes
  // must be lowercase to match.
  std::transform(normalized.begin(), normalized.begin() + static_cast<std::ptrdiff_t>(colon), normalized.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  auto matches = [&](const std::string& pattern) { return wildcard_match(pattern, normalized); };
  if (std::any_of(scope.deny.begin(), scope.deny.end(), matches)) return false;
  return std::any_of(scope.allow.begin(), scope.allow.end(), matches);
}

}  // namespace quon::framework
