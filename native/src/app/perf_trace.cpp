/*
 * Records start-up marks in memory and writes timing lines through an injected writer. run creates
 * one trace and shares it with the setup and page callbacks and the marker plug-ins. Marks pile up
 * until phase prints them all, without clearing them, while event and page_line write at once. The
 * mutex guards the marks and the poisoned flag, not the writer.
 */
#include "app/perf_trace.hpp"

#include <charconv>
#include <cstdio>
#include <iostream>

#include "text/utf8.hpp"

namespace quon::app {

namespace {

// A time before the epoch gives 0 instead of wrapping to a huge unsigned value. Fractions are cut,
// not rounded: 1.9996 s gives 1 * 1000 + 999 = 1999.
unsigned __int128 millis_since_epoch(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return static_cast<unsigned __int128>(seconds.count()) * 1000 +
         static_cast<unsigned __int128>(nanos.count()) / 1000000;
}

}  // namespace

// to_chars ignores the locale, so the decimal point stays a point: 12.34 gives "12.3".
std::string one_decimal(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  return std::string(buffer, result.ptr);
}

std::string u128_text(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string out;
  while (value > 0) {
    // Digits come out lowest first, so each goes in front: 120 builds "0", "20", "120". Zero would
    // skip the loop and is handled above.
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return out;
}

std::string format_mark(std::string_view label, double elapsed_ms) {
  return std::string(label) + "=" + one_decimal(elapsed_ms);
}

PerfTrace::PerfTrace(bool enabled, Clock clock, Writer writer)
    : enabled_(enabled), clock_(std::move(clock)), writer_(std::move(writer)) {
  // Reads the member clock_, since the parameter has been moved from.
  start_ = clock_.monotonic();
  wall_start_ms_ = millis_since_epoch(clock_.wall());
}

bool PerfTrace::enabled_by(const framework::Environment& env) {
  auto value = env.get("QUON_PERF_TRACE");
  return value && *value == "1";
}

std::shared_ptr<PerfTrace> PerfTrace::from_env(const framework::Environment& env) {
  return std::make_shared<PerfTrace>(enabled_by(env), Clock{}, [](std::string_view line) {
    // One write per line; a line that cannot be written is dropped.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  });
}

double PerfTrace::elapsed_ms() const {
  auto since = clock_.monotonic() - start_;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

unsigned __int128 PerfTrace::wall_ms() const { return millis_since_epoch(clock_.wall()); }

void PerfTrace::mark(std::string_view label) {
  if (!enabled_) return;
  // Taken before the lock, so waiting for another thread does not count towards the mark.
  double elapsed = elapsed_ms();
  std::lock_guard lock(mutex_);
  if (poisoned_) return;
  try {
    // Stores only a view of the label: its text must outlive the trace, as string literals do.
    marks_.emplace_back(label, elapsed);
  } catch (...) {
    // A failed allocation does not reach the caller; from here on marks are skipped and phase
    // prints a placeholder for the list.
    poisoned_ = true;
  }
}

void PerfTrace::phase(std::string_view name) {
  if (!enabled_) return;
  std::string marks_text;
  {
    // Held only while the list is turned into text, such as "t_prog_entry=0.1 t_plugins_end=4.2";
    // the writer runs after release, so slow output does not block mark.
    std::lock_guard lock(mutex_);
    if (poisoned_) {
      marks_text = "<marks lock poisoned>";
    } else {
      for (const auto& [label, elapsed] : marks_) {
        if (!marks_text.empty()) marks_text += ' ';
        marks_text += format_mark(label, elapsed);
      }
    }
  }
  auto wall = wall_ms();
  auto span = elapsed_ms();
  writer_("[QUON_PERF] phase=" + std::string(name) + " wall_start_ms=" + u128_text(wall_start_ms_) +
          " wall_ms=" + u128_text(wall) + " span_ms=" + one_decimal(span) + " " + marks_text + "\n");
}

void PerfTrace::event(std::string_view name) {
  if (!enabled_) return;
  auto wall = wall_ms();
  auto span = elapsed_ms();
  writer_("[QUON_PERF] event=" + std::string(name) + " wall_start_ms=" + u128_text(wall_start_ms_) +
          " wall_ms=" + u128_text(wall) + " span_ms=" + one_decimal(span) + "\n");
}

void PerfTrace::page_line(std::string_view line) {
  constexpr std::string_view kPagePrefix = "[QUON_PERF] page ";
  if (!enabled_ || !line.starts_with(kPagePrefix)) return;
  // Nothing the terminal would act on or draw as something else: controls of either set (U+009B
  // starts a command as ESC [ does), bidirectional overrides, invisible format characters.
  const std::string valid = text::utf8_lossy(line);
  std::string shown;
  shown.reserve(valid.size() + 1);
  for (std::size_t i = 0; i < valid.size();) {
    const std::size_t start = i;
    // next_code_point advances i, so start to i spans one whole code point, kept or replaced as a
    // unit by a single space.
    if (text::is_printable(text::next_code_point(valid, i))) {
      shown.append(valid, start, i - start);
    } else {
      shown += ' ';
    }
  }
  shown += '\n';
  writer_(shown);
}

std::vector<std::pair<std::string_view, double>> PerfTrace::marks() const {
  std::lock_guard lock(mutex_);
  // Copied under the lock, so the caller can walk the list while other threads add marks.
  return marks_;
}

void PerfTrace::poison() {
  std::lock_guard lock(mutex_);
  poisoned_ = true;
}

}  // namespace quon::app
