/*
 * Feeds short texts to parse_json and pins both the values that come back and the exact wording
 * and position of each refusal. Syntax errors run as a parameterised suite over a table of text
 * and message pairs, while number, escape and nesting rules are plain tests on the parsed value.
 * The last tests cover the helpers that show floats and strings inside messages, so a change in
 * formatting there shows up here as a text difference. The tests share no state and can run in any
 * order.
 */
#include "json/text_reader.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "json/codec.hpp"

namespace {

using quon::json::Json;
using quon::json::parse_json;

// One row of the syntax table. The name becomes part of the test name, so it must be unique within
// the table and made of letters and digits.
struct SyntaxCase {
  std::string name;
  std::string text;
  std::string error;
};

// gtest finds this by argument-dependent lookup and prints the short name in place of its generic
// dump of the parameter.
void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

class SyntaxErrors : public testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrors, ReportMessageAndPosition) {
  auto result = parse_json(GetParam().text);
  // ASSERT ends the case here when the text parses, because the next line needs an error to read.
  ASSERT_FALSE(result.has_value()) << GetParam().text;
  EXPECT_EQ(result.error().to_string(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyntaxErrors,
    testing::Values(
        SyntaxCase{"Empty", "", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"OnlyWhiteSpace", "   ", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"ByteOrderMark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        SyntaxCase{"TrailingCharacters", "{} x", "trailing characters at line 1 column 4"},
        SyntaxCase{"TrailingCommaInList", "[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"TrailingCommaInObject", "{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"MissingListComma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"MissingObjectComma", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"MissingColon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"NumberAsKey", "{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"UnterminatedString", "\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"ControlCharacterInString", "\"a\x01\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{"UnknownEscape", "\"\\q\"", "invalid escape at line 1 column 3"},
        SyntaxCase{"ShortUnicodeEscape", "\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        SyntaxCase{"LoneTrailingSurrogate", "\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"SurrogateWithoutPair", "\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"LeadingZero", "01", "invalid number at line 1 column 2"},
        SyntaxCase{"LoneMinus", "-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"MinusWithoutDigit", "-x", "invalid number at line 1 column 2"},
        SyntaxCase{"PointAtEnd", "1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"PointWithoutDigit", "1.x", "invalid number at line 1 column 3"},
        SyntaxCase{"ExponentAtEnd", "1e", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"ExponentOutOfRange", "1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"ShortLiteral", "nul", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"MisspeltLiteral", "nulx", "expected ident at line 1 column 4"},
        SyntaxCase{"OpenList", "[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"OpenObject", "{", "EOF while parsing an object at line 1 column 1"},
        SyntaxCase{"MisspeltLiteralOnSecondLine", "{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
        SyntaxCase{"LineCountedFromOne", "{\"a\":\n\n  x}", "expected value at line 3 column 3"},
        SyntaxCase{"RecursionLimit", std::string(200, '['), "recursion limit exceeded at line 1 column 128"}),
    [](const testing::TestParamInfo<SyntaxCase>& info) { return info.param.name; });

TEST(JsonValues, ParseScalarsNumbersAndEscapes) {
  auto v = parse_json(R"({"b":1,"a":[true,null,-5,1.5,"x\u00e9\ud83d\ude00\n"]})");
  ASSERT_TRUE(v.has_value()) << v.error().to_string();
  EXPECT_EQ(v->dump(), "{\"a\":[true,null,-5,1.5,\"x\xC3\xA9\xF0\x9F\x98\x80\\n\"],\"b\":1}");

  // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value. One more falls back to
  // floating point instead of failing.
  EXPECT_TRUE(parse_json("18446744073709551615")->is_number_unsigned());
  EXPECT_TRUE(parse_json("18446744073709551616")->is_number_float());
  // -2^63 still fits a signed 64-bit integer, and one below it becomes a float.
  EXPECT_EQ(parse_json("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(parse_json("-9223372036854775809")->is_number_float());
  // An integer zero has no sign, so `-0` is held as a float.
  EXPECT_TRUE(parse_json("-0")->is_number_float());
  // Underflow quietly gives zero, unlike overflow: `1e400` in the table above is an error.
  EXPECT_EQ(parse_json("1e-400")->get<double>(), 0.0);
  EXPECT_EQ(parse_json("2.5E+2")->get<double>(), 250.0);
}

// Holds for generic Json values. Typed records refuse a repeated field instead.
TEST(JsonValues, LaterDuplicateKeyWins) { EXPECT_EQ(parse_json(R"({"a":1,"a":2})")->dump(), R"({"a":2})"); }

TEST(JsonValues, DeepNestingWithinLimitParses) {
  // 127 levels is the deepest nesting accepted, as the RecursionLimit case fails on the 128th
  // bracket.
  std::string text = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json(text).has_value());
}

TEST(Describe, FloatsInMessagesSwitchToExponentFormOutsideSixteenDigits) {
  using quon::json::format_float_shortest;
  struct Case {
    double value;
    std::string text;
  };
  // Plain notation runs from 1e-5 up to 1e15 in these cases, and 1e-6 and 1e16 switch to an
  // exponent. Whole numbers in plain notation gain `.0`, so 250 reads as a float, and negative
  // zero keeps its sign. 0.1 + 0.2 needs 17 digits to be told apart from 0.3.
  for (const auto& c :
       {Case{1.5, "1.5"}, Case{250, "250.0"}, Case{0.0, "0.0"}, Case{-0.0, "-0.0"}, Case{0.0001, "0.0001"},
        Case{1e-5, "0.00001"}, Case{1e-6, "1e-6"}, Case{1.5e-7, "1.5e-7"}, Case{1e15, "1000000000000000.0"},
        Case{1e16, "1e16"}, Case{1.25e20, "1.25e20"}, Case{-2.5, "-2.5"}, Case{0.1 + 0.2, "0.30000000000000004"}}) {
    EXPECT_EQ(format_float_shortest(c.value), c.text) << c.text;
  }
}

TEST(Describe, InvisibleAndCombiningCharactersAreEscapedInQuotedStrings) {
  using quon::json::debug_quoted;
  struct Case {
    std::string text;
    std::string shown;
  };
  // The literal after `\xA0` is split because a hex escape takes in each hex digit that follows,
  // and `b` is one. An ordinary space, CJK text, an emoji and a single quote stay as they are.
  for (const auto& c :
       {Case{"\x7f", "\"\\u{7f}\""},
        Case{"a\xC2\xA0"
             "b",
             "\"a\\u{a0}b\""},
        Case{"e\xCC\x81", "\"e\\u{301}\""}, Case{"\xE3\x80\x80", "\"\\u{3000}\""},
        Case{"\xEF\xBB\xBFx", "\"\\u{feff}x\""}, Case{"\xE2\x80\xA8", "\"\\u{2028}\""},
        Case{"\xE4\xB8\xAD \xF0\x9F\x98\x80", "\"\xE4\xB8\xAD \xF0\x9F\x98\x80\""}, Case{"it's", "\"it's\""}}) {
    EXPECT_EQ(debug_quoted(c.text), c.shown) << c.shown;
  }
  // The same quoting applies inside a type error, so the tab appears as `\t`.
  EXPECT_EQ(quon::json::invalid_type(quon::json::Unexpected::of_string("\t1"), "u16").message,
            "invalid type: string \"\\t1\", expected u16");
}

TEST(Describe, StringsAreShownLikeTheReaderPrintsThem) {
  using quon::json::debug_quoted;
  EXPECT_EQ(debug_quoted("a\"b\\c\n\t\x01\xE4\xB8\xAD"), "\"a\\\"b\\\\c\\n\\t\\u{1}\xE4\xB8\xAD\"");
}

}  // namespace
