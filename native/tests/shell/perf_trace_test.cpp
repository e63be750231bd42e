/*
 * Drives PerfTrace on hand-set clocks and compares the exact text it hands to its line callback.
 * TracedClock holds a steady time, a wall time and the collected lines, and a test moves the times
 * between calls so that every expected number can be worked out by hand. The remaining tests cover
 * the switch that turns tracing on, the filtering of the page's own lines, and the number
 * formatting by itself.
 */
#include "app/perf_trace.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace quon::app {
namespace {

using namespace std::chrono_literals;

// A trace on a hand-driven clock that collects its lines.
struct TracedClock {
  std::chrono::steady_clock::time_point now{};
  std::chrono::system_clock::time_point wall{std::chrono::milliseconds(1700000000123)};
  std::vector<std::string> lines;

  std::shared_ptr<PerfTrace> trace(bool enabled = true) {
    // The callbacks keep a pointer to this object, so it must outlive the trace and not be moved.
    // They read the fields at call time, which is why a later change to now or wall shows in the
    // next line.
    PerfTrace::Clock clock{[this] { return now; }, [this] { return wall; }};
    return std::make_shared<PerfTrace>(enabled, clock, [this](std::string_view l) { lines.emplace_back(l); });
  }
};

TEST(PerfTrace, OnlyExactlyOneSwitchesItOn) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"", false},     {"0", false},   {" 1", false}, {"1 ", false},
      {"01", false},         {"true", false}, {"yes", false}, {"1", true},
  };
  for (const auto& [value, enabled] : cases) {
    std::map<std::string, std::string, std::less<>> env;
    // An absent value leaves the key out altogether, so unset and empty are separate cases.
    if (value) env["QUON_PERF_TRACE"] = *value;
    EXPECT_EQ(PerfTrace::enabled_by(framework::Environment::fixed(env)), enabled) << value.value_or("<unset>");
  }
}

TEST(PerfTrace, OffRecordsAndWritesNothing) {
  TracedClock c;
  auto trace = c.trace(false);
  trace->mark("t_prog_entry");
  trace->phase("setup_end");
  trace->event("fallback_show");
  EXPECT_TRUE(trace->marks().empty());
  EXPECT_TRUE(c.lines.empty());
}

TEST(PerfTrace, PhaseLinesRepeatEveryMarkInOrder) {
  TracedClock c;
  auto trace = c.trace();
  // Counted from the trace's creation, the marks fall at 0.04 ms and 1.29 ms, printed as 0.0 and
  // 1.3, and the first phase at 2001.29 ms, printed as 2001.3.
  c.now += 40us;
  trace->mark("t_prog_entry");
  c.now += 1250us;
  trace->mark("t_plugins_end");
  // A repeated name is kept as a second mark, not merged or overwritten.
  trace->mark("t_plugins_end");
  c.now += 2s;
  // The two clocks are independent: wall feeds only wall_ms, so it has to be moved along with now.
  c.wall += 2s;
  trace->phase("setup_end");
  c.now += 100ms;
  c.wall += 100ms;
  trace->mark("t_webview");
  trace->phase("page_load");
  // An event line carries the same times as a phase line but no marks.
  trace->event("fallback_show");
  ASSERT_EQ(c.lines.size(), 3u);
  EXPECT_EQ(c.lines[0],
            "[QUON_PERF] phase=setup_end wall_start_ms=1700000000123 wall_ms=1700000002123 span_ms=2001.3 "
            "t_prog_entry=0.0 t_plugins_end=1.3 t_plugins_end=1.3\n");
  EXPECT_EQ(c.lines[1],
            "[QUON_PERF] phase=page_load wall_start_ms=1700000000123 wall_ms=1700000002223 span_ms=2101.3 "
            "t_prog_entry=0.0 t_plugins_end=1.3 t_plugins_end=1.3 t_webview=2101.3\n");
  EXPECT_EQ(c.lines[2],
            "[QUON_PERF] event=fallback_show wall_start_ms=1700000000123 wall_ms=1700000002223 span_ms=2101.3\n");
}

TEST(PerfTrace, EmptyAndPoisonedMarks) {
  TracedClock c;
  auto trace = c.trace();
  // With no marks yet, the line still ends in the blank that would precede them.
  trace->phase("early");
  trace->mark("a");
  // From here a phase line shows a placeholder where the marks would be, and mark must still
  // return normally.
  trace->poison();
  trace->mark("b");
  trace->phase("late");
  ASSERT_EQ(c.lines.size(), 2u);
  EXPECT_TRUE(c.lines[0].ends_with("span_ms=0.0 \n")) << c.lines[0];
  EXPECT_TRUE(c.lines[1].ends_with("span_ms=0.0 <marks lock poisoned>\n")) << c.lines[1];
}

TEST(PerfTrace, WallClockBeforeTheEpochIsZero) {
  TracedClock c;
  // Negative wall times are written as 0.
  c.wall = std::chrono::system_clock::time_point(-5s);
  auto trace = c.trace();
  trace->event("e");
  EXPECT_EQ(c.lines.at(0), "[QUON_PERF] event=e wall_start_ms=0 wall_ms=0 span_ms=0.0\n");
}

// The page's own line goes out as one line with nothing a terminal would act on or show as
// something else: each control (C0, DEL, C1), bidirectional override or invisible format
// character becomes a blank.
TEST(PerfTrace, OnlyThePagesOwnLineIsWrittenAsOneLineOfPlainText) {
  // Each character gives one blank, however many bytes it takes in UTF-8: U+009B is two bytes and
  // U+202E three, yet each leaves a single blank. Only the escape character of a terminal sequence
  // goes, so its "[2J" stays as plain text. Lines expected as nullopt lack the "[QUON_PERF] page"
  // opening and are dropped whole.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"[QUON_PERF] page first_content=guide wall_ms=1 modules=0.5",
       "[QUON_PERF] page first_content=guide wall_ms=1 modules=0.5"},
      {"[QUON_PERF] page first_content=login:中文 a=1", "[QUON_PERF] page first_content=login:中文 a=1"},
      {"[QUON_PERF] page a\nCONSOLE b\r\x1b[2J\x7f", "[QUON_PERF] page a CONSOLE b  [2J "},
      {"[QUON_PERF] page \u009b2J \u0085next \u0080", "[QUON_PERF] page  2J  next  "},
      {"[QUON_PERF] page \u202egnp.exe \u2066x\u2069 \u200f\u061c", "[QUON_PERF] page  gnp.exe  x    "},
      {"[QUON_PERF] page a\u2028b\u2029c\u200bd\ufeff", "[QUON_PERF] page a b c d "},
      {"WebSocket connection to 'ws://127.0.0.1:9/?token=secret' failed", std::nullopt},
      {"[QUON_PERF] phase=setup_end", std::nullopt},
  };
  for (const auto& [line, written] : cases) {
    SCOPED_TRACE(line);
    TracedClock c;
    c.trace()->page_line(line);
    EXPECT_EQ(c.lines, written ? std::vector<std::string>{*written + "\n"} : std::vector<std::string>{});
  }
  TracedClock off;
  off.trace(false)->page_line("[QUON_PERF] page first_content=guide");
  EXPECT_TRUE(off.lines.empty());
}

TEST(FormatMark, ExactlyOneDecimal) {
  // Rounds to the nearest tenth: 1234.56 gives 1234.6, and 3000.0499 gives 3000.0 with its zero
  // kept.
  const std::pair<double, std::string_view> cases[] = {
      {0.04, "x=0.0"}, {0.05, "x=0.1"}, {12.0, "x=12.0"}, {1234.56, "x=1234.6"}, {3000.0499, "x=3000.0"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(format_mark("x", ms), text) << ms;
  // Two to the power of 100 does not fit in 64 bits, so a narrowing conversion would show here.
  EXPECT_EQ(u128_text(static_cast<unsigned __int128>(1) << 100), "1267650600228229401496703205376");
}

}  // namespace
}  // namespace quon::app
