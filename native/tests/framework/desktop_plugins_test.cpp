/*
 * Tests three text rules of the desktop plugins: which targets the shell may open, how a log
 * record becomes a line, and how notification text is escaped. Each is a plain function from input
 * to result, so no window, backend or order of calls is involved.
 */
#include "framework/plugins/desktop_plugins.hpp"

#include <gtest/gtest.h>

#include "framework/notice_markup.hpp"

namespace quon::framework::plugins {
namespace {

// A target needs one of the listed schemes. Paths and command lines have none, and file: and smb:
// are refused although they are well-formed addresses.
TEST(ShellScope, OnlyMailTelephoneAndWebAddresses) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://example.com", true}, {"http://x", true},
      {"mailto:a@b.c", true},        {"tel:123", true},
      {"/usr/bin/xterm", false},     {"file:///etc/passwd", false},
      {"xterm -e sh", false},        {"smb://host/share", false},
  };
  for (const auto& [target, ok] : cases) EXPECT_EQ(shell_may_open(target), ok) << target;
}

// Line breaks inside a message turn into spaces, so one record can't pass for two. A level outside
// the known numbers, such as 9, is logged as INFO and not dropped.
TEST(LogPlugin, OneLinePerRecordWithItsLevel) {
  EXPECT_EQ(log_line(3, "hello", "webview"), "[INFO][webview] hello\n");
  EXPECT_EQ(log_line(5, "a\nb\rc", "x"), "[ERROR][x] a b c\n");
  EXPECT_EQ(log_line(1, "t", "x"), "[TRACE][x] t\n");
  EXPECT_EQ(log_line(9, "m", "x"), "[INFO][x] m\n");
}

// Only &, < and > are replaced; quotes stay as they are. Text that already looks escaped is
// escaped again, so &amp; becomes &amp;amp; and is displayed as it was typed.
TEST(NoticeMarkup, TextFromOutsideShowsAsWritten) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"回复完成", "回复完成"},
      {R"(<a href="https://evil.example/login">点此续费</a>)",
       R"(&lt;a href="https://evil.example/login"&gt;点此续费&lt;/a&gt;)"},
      {"<img src=\"file:///home/u/.ssh/id_rsa\"/>", "&lt;img src=\"file:///home/u/.ssh/id_rsa\"/&gt;"},
      {"R&D: 1 < 2 > 0 &amp;", "R&amp;D: 1 &lt; 2 &gt; 0 &amp;amp;"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(notice_markup(text), want) << text;
}

}  // namespace
}  // namespace quon::framework::plugins
