/*
 * Checks which commands the page may call, from which window and from which origin, against the
 * capability the application really ships. check_command handles plugin commands through a table
 * of grants, while check_app_command handles the application's own commands without a grant for
 * each. A refusal carries its reason as text, and the tests compare that text exactly because the
 * page receives it. The helpers underneath, for URL scopes, wildcards and permission names, are
 * tested on their own at the end.
 */
#include "framework/capability.hpp"

#include <gtest/gtest.h>

#include "app/app_context.hpp"

namespace quon::framework {
namespace {

// The count makes every added or removed grant a deliberate change: 132 has to be updated along
// with the list. The loop then checks that no grant is wider than the local page of main.
TEST(PageCapability, GrantsExactlyTheListedCommands) {
  auto capability = app::page_capability();
  EXPECT_EQ(capability.allowed.size(), 132u);
  for (const auto& [key, grants] : capability.allowed) {
    // Must be fatal, since grants[0] is read next and an empty list would be out of bounds.
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_TRUE(grants[0].local_only) << key;
    EXPECT_EQ(grants[0].window_labels, std::vector<std::string>{"main"}) << key;
  }
  EXPECT_TRUE(capability.denied.empty());
}

// Neighbouring commands are paired to show that a grant covers one command and not its module:
// shell open is allowed while execute and spawn are not. Window labels match whole, so "mainx"
// gets nothing, and a key without a command part is refused.
TEST(PageCapability, DecisionsForTheMainWindow) {
  struct Case {
    std::string_view key;
    std::string_view window;
    bool local;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:window|show", "main", true, true},
      {"plugin:window|is_visible", "main", true, true},
      {"plugin:window|hide", "main", true, false},
      {"plugin:window|close", "main", true, false},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:shell|open", "main", true, true},
      {"plugin:shell|execute", "main", true, false},
      {"plugin:shell|spawn", "main", true, false},
      {"plugin:vault|remove_store_record", "main", true, true},
      {"plugin:vault|remove_secret", "main", true, false},
      {"plugin:vault|destroy", "main", true, false},
      {"plugin:opener|open_url", "main", true, true},
      {"plugin:opener|open_path", "main", true, false},
      {"plugin:app|exit", "main", true, false},
      {"plugin:event|listen", "main", true, true},
      {"plugin:event|listen", "other", true, false},
      {"plugin:window|show", "mainx", true, false},
      {"plugin:window|show", "main", false, false},
      {"plugin:window", "main", true, false},
      {"load_config", "main", true, false},  // own commands never reach this check
  };
  auto capability = app::page_capability();
  for (const auto& c : cases) {
    auto decision = check_command(capability, c.key, CallOrigin{c.window, c.local});
    EXPECT_EQ(decision.has_value(), c.allowed) << c.key << " from " << c.window;
    // Whatever the reason, a refusal ends with the same words.
    if (!decision) {
      EXPECT_TRUE(decision.error().ends_with(" not allowed by ACL")) << decision.error();
    }
  }
}

// Each kind of refusal has its own text: no grant at all, a grant for another window, and an
// explicit denial. The first two name the permission to add or widen.
TEST(PageCapability, RefusalNamesTheMissingPermission) {
  auto capability = app::page_capability();
  EXPECT_EQ(check_command(capability, "plugin:window|hide", {"main", true}).error(),
            "missing permission core:window:allow-hide: plugin:window|hide not allowed by ACL");
  EXPECT_EQ(check_command(capability, "plugin:shell|execute", {"main", true}).error(),
            "missing permission shell:allow-execute: plugin:shell|execute not allowed by ACL");
  EXPECT_EQ(
      check_command(capability, "plugin:window|show", {"settings", true}).error(),
      "permission core:window:allow-show is not granted to window `settings`: plugin:window|show not allowed by ACL");
  // Works on a copy. The command is still in the allowed table, so the refusal shows that a denial
  // outranks a grant.
  Capability denying = capability;
  denying.denied.insert("plugin:window|show");
  EXPECT_EQ(check_command(denying, "plugin:window|show", {"main", true}).error(),
            "denied by core:window:deny-show: plugin:window|show not allowed by ACL");
}

// The origin is checked before the window: a remote page in "settings" fails on both counts and is
// told about the local page rule, not about its window.
TEST(PageCapability, ApplicationCommandsOnlyFromTheLocalPageOfMain) {
  struct Case {
    std::string_view window;
    bool local;
    std::string refusal;  // empty when allowed
  };
  const Case cases[] = {
      {"main", true, ""},
      {"main", false, "application commands are granted to local pages only: load_config not allowed by ACL"},
      {"settings", true, "application commands are not granted to window `settings`: load_config not allowed by ACL"},
      {"settings", false, "application commands are granted to local pages only: load_config not allowed by ACL"},
  };
  const auto capability = app::page_capability();
  for (const auto& c : cases) {
    auto decision = check_app_command(capability, "load_config", CallOrigin{c.window, c.local});
    EXPECT_EQ(decision ? "" : decision.error(), c.refusal) << c.window << (c.local ? " local" : " remote");
  }
  // A capability that grants nothing refuses every application command.
  EXPECT_FALSE(check_app_command(Capability{}, "load_config", CallOrigin{"main", true}));
}

TEST(PageCapability, OpenerScope) {
  const auto capability = app::page_capability();
  const auto& scope = capability.global_scopes.at("opener");
  const std::pair<std::string_view, bool> cases[] = {
      {"mailto:sales@example.com", true},
      {"tel:+8610", true},
      {"https://example.com/a?b", true},
      {"http://127.0.0.1:9719/", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://host/", false},
      {"https", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(url_in_scope(scope, url), allowed) << url;
  UrlScope with_deny{{"https://*"}, {"https://evil.*"}};
  EXPECT_FALSE(url_in_scope(with_deny, "https://evil.example"));
  EXPECT_TRUE(url_in_scope(with_deny, "https://good.example"));
}

// A pattern must cover the whole text: a*c fails on acb because b is left over. A star may match
// nothing, as in ac, and in axxbyyc the two stars take xx and yy. The question mark is an ordinary
// character, so a? does not match ab.
TEST(Wildcard, Matching) {
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"*", "", true},       {"*", "anything", true},    {"a*c", "abc", true},   {"a*c", "ac", true},
      {"a*c", "acb", false}, {"a*b*c", "axxbyyc", true}, {"main", "main", true}, {"main", "main2", false},
      {"**", "x", true},     {"a?", "ab", false},
  };
  for (const auto& [pattern, text, expected] : cases)
    EXPECT_EQ(wildcard_match(pattern, text), expected) << pattern << " " << text;
}

// Window and app are core modules and get the core: prefix; shell and vault do not. Underscores in
// the command become hyphens, so stdin_write turns into allow-stdin-write.
TEST(Permissions, NamesFollowTheModuleKind) {
  EXPECT_EQ(permission_for("plugin:window|set_title"), "core:window:allow-set-title");
  EXPECT_EQ(permission_for("plugin:app|set_app_theme"), "core:app:allow-set-app-theme");
  EXPECT_EQ(permission_for("plugin:shell|stdin_write"), "shell:allow-stdin-write");
  EXPECT_EQ(permission_for("plugin:vault|remove_store_record"), "vault:allow-remove-store-record");
}

}  // namespace
}  // namespace quon::framework
