#pragma once

// What the runner keeps of one output stream of the command-line program. The page reads an output
// only as text, and gets it as a JSON string: text is kept up to a cap on that string (escapes
// count), and an output that is not text only as a short head, however much of it is read.

#include <cstddef>
#include <string>
#include <string_view>

namespace quon::cli_spawn {

// What one output may take in the answer (its JSON string without the quotes, escapes counted),
// and how many of its bytes are read at most. A program that writes past either is ended there.
inline constexpr std::size_t kOutputCap = 16 * 1024 * 1024;

// What is kept of an output that is not text (it holds NUL, or bytes that are not UTF-8).
inline constexpr std::size_t kNonTextHead = 4 * 1024;

class OutputCollector {
 public:
  // Takes the next bytes read. False once the output has passed its cap: it takes nothing more,
  // and the child is to be ended.
  bool take(std::string_view bytes);

  bool cut() const { return cut_; }
  std::size_t bytes_read() const { return read_; }

  // The output as the outcome carries it. Text comes whole, or up to the end of the last character
  // within the cap. Anything else comes as its first kNonTextHead bytes decoded with U+FFFD for
  // each ill-formed sequence, and one more U+FFFD for the bytes after them, if any: the page never
  // shows such an output, and the replacement characters tell it so.
  std::string finish() &&;

 private:
  void check_new_bytes();
  void become_non_text();

  std::string kept_;
  std::size_t checked_ = 0;    // bytes of kept_ known to be whole characters of text
  std::size_t text_size_ = 0;  // what those take in the answer
  std::size_t read_ = 0;
  bool text_ = true;
  bool dropped_ = false;  // bytes of a non-text output were not kept
  bool cut_ = false;
};

}  // namespace quon::cli_spawn
