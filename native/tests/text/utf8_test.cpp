/*
 * Runs the UTF-8 helpers on short byte strings written as hex escapes and compares the repaired
 * text, the fault position, the yes-or-no verdict, the error wording and the trimmed text with
 * fixed expectations. The same kinds of fault come back in several tests, such as overlong forms,
 * surrogates and sequences cut by the end, so the helpers have to agree on what is ill-formed. The
 * tests share no state and can run in any order.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using quon::text::find_utf8_fault;
using quon::text::utf8_lossy;

// One U+FFFD per maximal ill-formed subsequence, the rest unchanged.
TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubsequenceOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
  };
  // E4 B8 is a valid start of a three-byte sequence, so when it is cut both bytes become one mark.
  // A0 may not follow ED, so ED is a fault by itself and the two bytes after it are one each,
  // which makes three marks.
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
  // The fault starts after "ab", at byte 2, and covers E4 B8; the x shows that the sequence can no
  // longer be completed.
  auto bad = find_utf8_fault("ab\xE4\xB8x");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->index, 2u);
  EXPECT_EQ(bad->length, 2u);
  EXPECT_FALSE(bad->incomplete);
  // The same two bytes at the end of the input count as incomplete, since further bytes could
  // still finish the character.
  auto cut = find_utf8_fault("ab\xE4\xB8");
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->incomplete);
}

TEST(Utf8, ChecksWellFormedness) {
  using quon::text::is_valid_utf8;
  EXPECT_TRUE(is_valid_utf8("plain ascii text that is long enough"));
  EXPECT_TRUE(is_valid_utf8("\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("abc\xE4\xB8"));       // truncated
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xFF"));
}

TEST(Utf8Error, NamesWhereDecodingStopped) {
  struct Case {
    std::string bytes;
    std::optional<std::string> error;
  };
  // Indexes count bytes from zero. The incomplete message gives no length, while the invalid one
  // does.
  for (const Case& c : std::vector<Case>{
           {"plain \xE4\xB8\xAD", std::nullopt},
           {"a\xFF", "invalid utf-8 sequence of 1 bytes from index 1"},
           {"\xE4\xB8x", "invalid utf-8 sequence of 2 bytes from index 0"},
           {"ab\xE4\xB8", "incomplete utf-8 byte sequence from index 2"},
           {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
           {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
       }) {
    EXPECT_EQ(quon::text::utf8_error(c.bytes), c.error);
  }
}

TEST(TrimUnicodeWhitespace, TrimsEveryUnicodeSpaceAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  // A hex escape takes in every hex digit after it, so "\x82" has to end its literal before the a
  // of "a b".
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {" \t\n", ""},
           {"\xE3\x80\x80"
            "sales\xC2\xA0",
            "sales"},  // ideographic and no-break spaces
           {"\xE2\x80\x82"
            "a b\xE2\x80\xA8",
            "a b"},  // en space, line separator; inner space kept
           {"\xE2\x80\x8Bzero-width\xE2\x80\x8B", "\xE2\x80\x8Bzero-width\xE2\x80\x8B"},  // not white space
           {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
       }) {
    EXPECT_EQ(quon::text::trim_unicode_whitespace(c.text), c.trimmed) << c.text;
  }
}

}  // namespace
