#include "cli_spawn/output_collector.hpp"

#include <algorithm>

#include "json/string_text.hpp"
#include "text/utf8.hpp"

namespace quon::cli_spawn {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

bool OutputCollector::take(std::string_view bytes) {
  if (cut_) return false;
  const bool over = bytes.size() > kOutputCap - read_;
  if (over) bytes = bytes.substr(0, kOutputCap - read_);
  read_ += bytes.size();
  if (text_) {
    kept_.append(bytes);
    check_new_bytes();
  } else {
    const std::size_t room = kNonTextHead - std::min(kept_.size(), kNonTextHead);
    kept_.append(bytes.substr(0, std::min(room, bytes.size())));
    if (bytes.size() > room) dropped_ = true;
  }
  if (over) cut_ = true;
  return !cut_;
}

void OutputCollector::check_new_bytes() {
  const auto fault = text::find_utf8_fault(kept_, checked_);
  const std::size_t end = fault ? fault->index : kept_.size();
  for (std::size_t i = checked_; i < end; ++i) {
    const auto c = static_cast<unsigned char>(kept_[i]);
    if (c == 0) return become_non_text();
    const std::size_t size = text_size_ + json::string_byte_size(c);
    if (size > kOutputCap) {
      // Cut before the character this byte belongs to, so that what is kept stays text.
      while (i > checked_ && continues_character(kept_[i])) --i;
      kept_.resize(i);
      checked_ = i;
      cut_ = true;
      return;
    }
    text_size_ = size;
  }
  checked_ = end;
  // A character cut short by the end of what was read so far may still be completed.
  if (fault && !fault->incomplete) become_non_text();
}

void OutputCollector::become_non_text() {
  text_ = false;
  if (kept_.size() > kNonTextHead) {
    kept_.resize(kNonTextHead);
    dropped_ = true;
  }
  // Hands back what the text kept so far took.
  kept_.shrink_to_fit();
}

std::string OutputCollector::finish() && {
  if (text_ && checked_ < kept_.size()) {
    // The output ends inside a character: where the runner cut it, the character goes; where the
    // program stopped there, the output is not text.
    if (cut_) {
      kept_.resize(checked_);
    } else {
      become_non_text();
    }
  }
  if (text_) return std::move(kept_);
  std::string shown = text::utf8_lossy(kept_);
  if (dropped_) shown += kReplacement;
  return shown;
}

}  // namespace quon::cli_spawn
