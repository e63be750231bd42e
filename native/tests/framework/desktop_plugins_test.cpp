#include "framework/plugins/desktop_plugins.hpp"

#include <gtest/gtest.h>

namespace quon::framework::plugins {
namespace {

TEST(ShellScope, OnlyMailTelephoneAndWebAddresses) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://example.com", true}, {"http://x", true},
      {"mailto:a@b.c", true},        {"tel:123", true},
      {"/usr/bin/xterm", false},     {"file:///etc/passwd", false},
      {"xterm -e sh", false},        {"smb://host/share", false},
  };
  for (const auto& [target, ok] : cases) EXPECT_EQ(shell_may_open(target), ok) << target;
}

TEST(LogPlugin, OneLinePerRecordWithItsLevel) {
  EXPECT_EQ(log_line(3, "hello", "webview"), "[INFO][webview] hello\n");
  EXPECT_EQ(log_line(5, "a\nb\rc", "x"), "[ERROR][x] a b c\n");
  EXPECT_EQ(log_line(1, "t", "x"), "[TRACE][x] t\n");
  EXPECT_EQ(log_line(9, "m", "x"), "[INFO][x] m\n");
}

}  // namespace
}  // namespace quon::framework::plugins
