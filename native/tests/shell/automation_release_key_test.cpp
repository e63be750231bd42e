/*
 * Feeds command lines and environments to the start-up code and checks when a release key from the
 * environment takes effect. The release settings are shared by the whole process, so each case
 * first puts the shipped ones back, then parses its options, applies the key and reads the
 * settings again.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

#include "app/startup.hpp"
#include "cli_install/release_settings.hpp"

namespace quon::app {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

class AutomationReleaseKey : public ::testing::Test {
 protected:
  // Restores the shipped settings even after a failed assertion, so no other test in this process
  // sees the test key.
  void TearDown() override { cli_install::use_release_settings(cli_install::shipped_release_settings()); }
};

TEST_F(AutomationReleaseKey, ReplacesTheKeyOnlyUnderAutomation) {
  const std::string test_key = "RWQtestkeytestkeytestkeytestkeytestkeytestkeytestkeytest";
  // `replaced` is both the expected return value and the choice of which key must be in force
  // afterwards.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Variables variables;
    bool replaced;
  };
  // Only the first case has both the flag and the right variable. The last one shows that a key
  // under another variable's name is ignored even with automation on.
  const std::array cases{
      Case{"automation and key",
           {"quon-desktop", "--automation"},
           {{"QUON_AUTOMATION_RELEASE_PUBLIC_KEY", test_key}},
           true},
      Case{"key without automation", {"quon-desktop"}, {{"QUON_AUTOMATION_RELEASE_PUBLIC_KEY", test_key}}, false},
      Case{"automation without key", {"quon-desktop", "--automation"}, {}, false},
      Case{"automation with an empty key",
           {"quon-desktop", "--automation"},
           {{"QUON_AUTOMATION_RELEASE_PUBLIC_KEY", ""}},
           false},
      Case{"the test tool's variable",
           {"quon-desktop", "--automation"},
           {{"QUON_IPC_RELEASE_PUBLIC_KEY", test_key}},
           false},
  };
  const auto shipped = cli_install::shipped_release_settings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the key set by the first case would still be in force in the second, which
    // expects the shipped one.
    cli_install::use_release_settings(shipped);
    std::vector<char*> argv;
    // The pointers refer to the strings in `c.args`, which outlive the parsing.
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    auto options = parse_start_options(static_cast<int>(argv.size()), argv.data());

    // The fixed environment holds just the case's variables, so whatever is set on the machine
    // running the test has no effect.
    EXPECT_EQ(use_automation_release_key(options, framework::Environment::fixed(c.variables)), c.replaced);
    auto settings = cli_install::release_settings();
    EXPECT_EQ(settings.public_key, c.replaced ? test_key : shipped.public_key);
    // The release location is never touched by the key door.
    EXPECT_EQ(settings.base_url, shipped.base_url);
  }
}

}  // namespace
}  // namespace quon::app
