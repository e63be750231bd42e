#include "framework/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using quon::framework::find_utf8_fault;
using quon::framework::utf8_lossy;

// One U+FFFD per maximal ill-formed subsequence, the rest unchanged.
TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubsequenceOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"well-formed", "ok \xE4\xB8\xAD\xF0\x9F\x98\x80", "ok \xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"bad byte in a sequence", "a\xC3(b", "a" + r + "(b"},
      {"sequence cut by the end", "x\xE4\xB8", "x" + r},
      {"sequence cut by ASCII", "\xE4\xB8z", r + "z"},
      {"overlong", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"below four-byte range", "\xF0\x80\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"lone continuation bytes", "\x80\xBF", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.name;
}

TEST(Utf8Fault, NamesWhereAndHowLong) {
  EXPECT_FALSE(find_utf8_fault("plain \xE4\xB8\xAD"));
  auto bad = find_utf8_fault("ab\xE4\xB8x");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->index, 2u);
  EXPECT_EQ(bad->length, 2u);
  EXPECT_FALSE(bad->incomplete);
  auto cut = find_utf8_fault("ab\xE4\xB8");
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->incomplete);
}

}  // namespace
