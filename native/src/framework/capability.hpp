#pragma once

// Which plug-in commands a page may invoke: the resolved capability and the decision on one call.

#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quon::framework {

struct CommandGrant {
  bool local_only = true;                  // only pages served by the app itself
  std::vector<std::string> window_labels;  // exact labels; "*" matches any
};

struct UrlScope {
  std::vector<std::string> allow;  // patterns with "*" wildcards, e.g. "https://*"
  std::vector<std::string> deny;
};

struct Capability {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;  // by command key
  std::vector<CommandGrant> app_commands;  // who may invoke the application's own commands; none by default
  std::set<std::string, std::less<>> denied;
  std::map<std::string, UrlScope, std::less<>> global_scopes;  // by plug-in name
};

// Where a call came from.
struct CallOrigin {
  std::string_view window_label;
  bool local = true;
};

// The core modules are addressed like plug-ins but their permissions carry the "core:" prefix.
bool is_core_module(std::string_view plugin);

// "plugin:window|set_title" → "core:window:allow-set-title"; "plugin:shell|execute" → "shell:allow-execute".
std::string permission_for(std::string_view command_key);

// Allowed, or the framework's refusal text, which ends in " not allowed by ACL".
std::expected<void, std::string> check_command(const Capability& capability, std::string_view command_key,
                                               const CallOrigin& origin);

// The same decision for an application command (a key without "plugin:"): allowed when a grant of
// `app_commands` covers the origin, else a refusal ending in " not allowed by ACL".
std::expected<void, std::string> check_app_command(const Capability& capability, std::string_view command_key,
                                                   const CallOrigin& origin);

// Glob with "*" matching any run of characters; everything else literal.
bool wildcard_match(std::string_view pattern, std::string_view text);

// Allowed when an allow pattern matches and no deny pattern does. The scheme is compared without
// regard to case.
bool url_in_scope(const UrlScope& scope, std::string_view url);

}  // namespace quon::framework
