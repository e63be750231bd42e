/*
 * Feeds an output collector chunks as a pipe might deliver them, then compares the text it hands
 * back and whether it cut the output. Text is kept up to a cap measured on its escaped JSON size,
 * while anything else shrinks to a short head. The calls have an order: take for each read, then
 * cut, and finish last, since it consumes the collector.
 */
#include "cli_spawn/output_collector.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "json/string_text.hpp"

namespace quon::cli_spawn {
namespace {

// U+FFFD in UTF-8, three bytes.
const std::string kReplacement = "\xEF\xBF\xBD";

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

struct CollectCase {
  std::string name;
  std::vector<std::string> reads;  // as the pipe hands them over
  std::string kept;
  bool cut;
};

// What the outcome carries of one output, read in pieces as a pipe delivers them.
TEST(OutputCollector, KeepsTextWithinItsCapAndOnlyAHeadOfAnythingElse) {
  const std::string ideograph = "\xE4\xB8\xAD";  // three bytes
  const std::size_t head = kNonTextHead;
  // A control character takes six bytes once escaped, hence kOutputCap / 6 of them fit. With n =
  // kOutputCap / 3, one escape and n - 2 ideographs need 6 + 3(n - 2) = 3n bytes; another
  // ideograph would pass the cap. In the later-reads case "x" and head - 1 replacements fill the
  // head, and one more replacement marks the rest.
  const std::vector<CollectCase> cases = {
      {"a character split between two reads", {"a\xE4", "\xB8\xAD"}, "a" + ideograph, false},
      {"short output that is not text",
       {"f\x80", "\xE2\x82g", std::string("\0!", 2)},
       "f" + kReplacement + kReplacement + "g" + std::string("\0!", 2),
       false},
      {"output ending inside a character", {"ab\xE4\xB8"}, "ab" + kReplacement, false},
      {"NUL past the head",
       {std::string(head, 'a'), std::string(5, '\0')},
       std::string(head, 'a') + kReplacement,
       false},
      {"bytes that are not UTF-8 past the head, in later reads",
       {"x", std::string(head, '\xFF'), std::string(head, '\xFF')},
       "x" + repeat(kReplacement, head - 1) + kReplacement,
       false},
      {"text of escapes up to its cap",
       {std::string(kOutputCap / 6, '\x01')},
       std::string(kOutputCap / 6, '\x01'),
       false},
      {"text of escapes past its cap",
       {std::string(kOutputCap / 6 + 1, '\x01')},
       std::string(kOutputCap / 6, '\x01'),
       true},
      // Cut before the character the cap falls in, when reading stops inside it and when escapes reach it.
      {"bytes read up to the cap, inside a character",
       {"ab", repeat(ideograph, kOutputCap / 3)},
       "ab" + repeat(ideograph, kOutputCap / 3 - 1),
       true},
      {"escapes reaching the cap inside a character",
       {"\x01" + repeat(ideograph, kOutputCap / 3)},
       "\x01" + repeat(ideograph, kOutputCap / 3 - 2),
       true},
      {"more bytes than the cap, not text",
       {std::string(kOutputCap, '\0'), std::string(1, '\0')},
       std::string(head, '\0') + kReplacement,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputCollector output;
    bool taking = true;
    // The call stands before the &&, so later reads are still handed over after one was refused.
    for (const auto& read : c.reads) taking = output.take(read) && taking;
    EXPECT_EQ(output.cut(), c.cut);
    EXPECT_EQ(taking, !c.cut);
    const std::string kept = std::move(output).finish();
    EXPECT_EQ(kept.size(), c.kept.size());
    // A plain truth check keeps a mismatch from printing megabytes; the sizes above show the
    // difference.
    EXPECT_TRUE(kept == c.kept);
    EXPECT_LE(json::string_text_size(kept), kOutputCap + 2);
  }
}

}  // namespace
}  // namespace quon::cli_spawn
