// Typed reading through a field table: the same rules from text (with positions) and from an
// IPC argument value (without positions, object members visited in byte order).

#include "json/codec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sample {

// One enum has three names and the other two because the error wording differs: "expected one of"
// with a list for three, "expected `yes` or `no`" for two.
enum class Shade { red, green, blue };
enum class Answer { yes, no };

// Gives `mode` its value when the input leaves it out; null does not count as left out and is an
// error.
inline std::string auto_mode() { return "auto"; }

// Covers the kinds of field: required, with an alias, optional, and defaulted by a function. Tests
// build expected values by aggregate initialisation, so changing the member order changes what
// they mean.
struct Endpoint {
  std::string name;
  std::uint16_t port = 0;
  std::optional<std::string> note;
  std::string mode;
  std::optional<Shade> shade;

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// A record around other values: the text writer's every path.
struct Wrapper {
  Endpoint inner;
  std::optional<Endpoint> spare;
  quon::json::Json payload;
  std::optional<std::string> hint;
  std::vector<Endpoint> list;
};

// The counterpart to Endpoint: unknown keys are refused here, and the list shows how errors inside
// elements are reported.
struct Strict {
  std::string a;
  std::vector<std::uint32_t> b;

  friend bool operator==(const Strict&, const Strict&) = default;
};

}  // namespace sample

namespace quon::json {

// Traits are specialised inside quon::json and ahead of the tests, because a specialisation must
// be declared before the first use that would instantiate the template.
template <>
struct EnumTraits<sample::Shade> {
  static constexpr std::string_view name = "Shade";
  // Names stand in the order of the enumerators, so Shade::blue is the third text. Keep both lists
  // in step.
  static constexpr std::array<std::string_view, 3> names{"red", "green", "blue"};
};

template <>
struct EnumTraits<sample::Answer> {
  static constexpr std::string_view name = "Answer";
  static constexpr std::array<std::string_view, 2> names{"yes", "no"};
};

template <>
struct RecordTraits<sample::Endpoint> {
  using R = sample::Endpoint;
  static constexpr std::string_view name = "Endpoint";
  // The order of this table is the order of the array form, of the written text and of the search
  // for a missing field, so `{}` reports `name` and not `port`. An alias is accepted in reading
  // only; writing uses the first name.
  static constexpr auto fields =
      std::make_tuple(required("name", &R::name).with_alias("the_name"), required("port", &R::port),
                      optional("note", &R::note), defaulted("mode", &R::mode, &sample::auto_mode),
                      defaulted("shade", &R::shade, &none_default<std::optional<sample::Shade>>));
};

template <>
struct RecordTraits<sample::Wrapper> {
  using R = sample::Wrapper;
  static constexpr std::string_view name = "Wrapper";
  // spare and hint are both optional but differ when empty: spare is written as null, hint is left
  // out with its key.
  static constexpr auto fields =
      std::make_tuple(required("inner", &R::inner), optional("spare", &R::spare), required("payload", &R::payload),
                      optional("hint", &R::hint).omitted_when_none(), required("list", &R::list));
};

template <>
struct RecordTraits<sample::Strict> {
  using R = sample::Strict;
  static constexpr std::string_view name = "Strict";
  // Without this member unknown keys are skipped, as the Endpoint cases show.
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(required("a", &R::a), required("b", &R::b));
};

}  // namespace quon::json

namespace {

using quon::json::Json;
using sample::Endpoint;
using sample::Shade;
using sample::Strict;

// A case reads `text` as T; `from_text` is the expected error with its position ("" when the
// read succeeds), `from_value` the expected error of the same JSON taken as an argument value.
struct ReadCase {
  // Becomes part of the gtest test name, so it must be unique within its table and hold only
  // letters, digits and underscores.
  std::string name;
  std::string text;
  std::string from_text;
  std::string from_value;
};

// gtest finds this by argument-dependent lookup and prints the case name in place of the struct's
// contents.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

std::string name_of(const testing::TestParamInfo<ReadCase>& info) { return info.param.name; }

// Success gives the empty string, so one comparison covers both a passing read and the exact error
// text.
template <class T>
std::string text_outcome(const std::string& text) {
  auto r = quon::json::parse_text<T>(text);
  return r ? "" : r.error().to_string();
}

template <class T>
std::string value_outcome(const std::string& text) {
  // The text goes through the tree first. Malformed text stops here with its position, and a
  // repeated key has already collapsed into one before from_value sees it.
  auto v = quon::json::parse_json(text);
  if (!v) return "not JSON: " + v.error().to_string();
  auto r = quon::json::from_value<T>(*v);
  if (!r) {
    // Non-fatal because this function returns a string.
    EXPECT_FALSE(r.error().position.has_value()) << "argument errors carry no position";
    return r.error().to_string();
  }
  return "";
}

class EndpointReading : public testing::TestWithParam<ReadCase> {};

// The two routes may rightly disagree. A repeated `name` fails from text but passes from a value,
// where the tree keeps one of them; `name` together with `the_name` fails on both, since these are
// different keys for one field. With six array elements the text reader stops at the sixth as
// trailing characters, while the value reader knows the length and reports 6.
TEST_P(EndpointReading, FromTextAndFromValue) {
  EXPECT_EQ(text_outcome<Endpoint>(GetParam().text), GetParam().from_text);
  EXPECT_EQ(value_outcome<Endpoint>(GetParam().text), GetParam().from_value);
}

// Columns start at 1 and name the last byte read. In `{"name":"a","name":"b","port":1}` the second
// key spans columns 13 to 18, so the duplicate is reported at 18, before its value is read. In
// `{"name":"a","port":65536}` the number spans 20 to 24 and the range error carries 24. A missing
// field is reported at the closing brace, column 10 for `{"port":1}`. Enum errors for a wrong kind
// of value stop at its first byte, as with the number at column 30.
INSTANTIATE_TEST_SUITE_P(
    Table, EndpointReading,
    testing::Values(
        ReadCase{"ObjectInAnyOrder", R"({"port":1,"name":"a"})", "", ""},
        ReadCase{"AliasKey", R"({"the_name":"a","port":1})", "", ""},
        ReadCase{"MissingRequiredNamedAfterWholeObject", R"({"port":1})", "missing field `name` at line 1 column 10",
                 "missing field `name`"},
        ReadCase{"FirstMissingInDeclarationOrder", "{}", "missing field `name` at line 1 column 2",
                 "missing field `name`"},
        ReadCase{"DuplicateKeyAtSecondOccurrence", R"({"name":"a","name":"b","port":1})",
                 "duplicate field `name` at line 1 column 18", ""},
        ReadCase{"KeyAndAliasAreOneField", R"({"name":"a","the_name":"b","port":1})",
                 "duplicate field `name` at line 1 column 22", "duplicate field `name`"},
        ReadCase{"UnknownKeysSkippedWhateverTheirValue",
                 R"({"x":{"y":[1,-2.5e3,{"z":null}],"w":"\u00e9"},"name":"a","port":1})", "", ""},
        ReadCase{"SkippedValueMustBeWellFormed", R"({"x":tru,"name":"a","port":1})",
                 "expected ident at line 1 column 9", "not JSON: expected ident at line 1 column 9"},
        ReadCase{"KeysAreCaseSensitive", R"({"Name":"a","port":1})", "missing field `name` at line 1 column 21",
                 "missing field `name`"},
        ReadCase{"NullForOptional", R"({"name":"a","port":1,"note":null})", "", ""},
        ReadCase{"NullForRequiredText", R"({"name":null,"port":1})",
                 "invalid type: null, expected a string at line 1 column 12", "invalid type: null, expected a string"},
        ReadCase{"NullForDefaultedText", R"({"name":"a","port":1,"mode":null})",
                 "invalid type: null, expected a string at line 1 column 32", "invalid type: null, expected a string"},
        ReadCase{"PortAtUpperBound", R"({"name":"a","port":65535})", "", ""},
        ReadCase{"PortAboveRange", R"({"name":"a","port":65536})",
                 "invalid value: integer `65536`, expected u16 at line 1 column 24",
                 "invalid value: integer `65536`, expected u16"},
        ReadCase{"NegativePort", R"({"name":"a","port":-1})",
                 "invalid value: integer `-1`, expected u16 at line 1 column 21",
                 "invalid value: integer `-1`, expected u16"},
        ReadCase{"FractionalPort", R"({"name":"a","port":1.5})",
                 "invalid type: floating point `1.5`, expected u16 at line 1 column 22",
                 "invalid type: floating point `1.5`, expected u16"},
        ReadCase{"PortAsText", R"({"name":"a","port":"1"})",
                 "invalid type: string \"1\", expected u16 at line 1 column 22",
                 "invalid type: string \"1\", expected u16"},
        // From text the first bad member in the text fails; from a value members are visited in byte order.
        ReadCase{"ValueVisitsMembersInByteOrder", R"({"port":70000,"name":5})",
                 "invalid value: integer `70000`, expected u16 at line 1 column 13",
                 "invalid type: integer `5`, expected a string"},
        ReadCase{"ArrayInDeclarationOrder", R"(["a",1,null,"m","red"])", "", ""},
        ReadCase{"ArrayLeavesDefaultsOffTheEnd", R"(["a",1,null])", "", ""},
        ReadCase{"ArrayNeedsOptionalBeforeDefaults", R"(["a",1])",
                 "invalid length 2, expected struct Endpoint with 5 elements at line 1 column 7",
                 "invalid length 2, expected struct Endpoint with 5 elements"},
        ReadCase{"ArrayTooLong", R"(["a",1,null,"m","red",0])", "trailing characters at line 1 column 23",
                 "invalid length 6, expected fewer elements in array"},
        ReadCase{"WrongTypeOfWholeValue", "5", "invalid type: integer `5`, expected struct Endpoint at line 1 column 1",
                 "invalid type: integer `5`, expected struct Endpoint"},
        ReadCase{"NullAsWholeValue", "null", "invalid type: null, expected struct Endpoint at line 1 column 4",
                 "invalid type: null, expected struct Endpoint"},
        ReadCase{"TextAfterTheObject", R"({"name":"a","port":1} x)", "trailing characters at line 1 column 23",
                 "not JSON: trailing characters at line 1 column 23"},
        ReadCase{"EnumObjectForm", R"({"name":"a","port":1,"shade":{"blue":null}})", "", ""},
        ReadCase{"EnumUnknownOfThree", R"({"name":"a","port":1,"shade":"Red"})",
                 "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 34",
                 "unknown variant `Red`, expected one of `red`, `green`, `blue`"},
        ReadCase{"EnumAsNumber", R"({"name":"a","port":1,"shade":1})", "expected value at line 1 column 30",
                 "invalid type: integer `1`, expected string or map"},
        ReadCase{"EnumEmptyObject", R"({"name":"a","port":1,"shade":{}})", "expected value at line 1 column 31",
                 "invalid value: map, expected map with a single key"},
        ReadCase{"EnumObjectWithTwoKeys", R"({"name":"a","port":1,"shade":{"red":null,"blue":null}})",
                 "expected value at line 1 column 40", "invalid value: map, expected map with a single key"},
        ReadCase{"EnumObjectValueNotNull", R"({"name":"a","port":1,"shade":{"red":1}})",
                 "invalid type: integer `1`, expected unit at line 1 column 37",
                 "invalid type: integer `1`, expected unit"}),
    name_of);

TEST(EndpointValues, ArrayFormFillsFieldsInDeclarationOrderAndDefaults) {
  auto full = quon::json::parse_text<Endpoint>(R"(["a",8080,"n","m","green"])");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(*full, (Endpoint{"a", 8080, "n", "m", Shade::green}));

  // Three elements are the shortest array allowed: `note` needs its place even as null, while the
  // defaulted `mode` and `shade` at the end may be left off and become "auto" and none.
  auto shortened = quon::json::parse_text<Endpoint>(R"([ "a" , 1 , null ])");
  ASSERT_TRUE(shortened) << shortened.error().to_string();
  EXPECT_EQ(*shortened, (Endpoint{"a", 1, std::nullopt, "auto", std::nullopt}));

  // The object form `{"red":null}` means the same as the string "red", and the alias fills `name`.
  auto from_object = quon::json::from_value<Endpoint>(Json::parse(R"({"port":2,"the_name":"b","shade":{"red":null}})"));
  ASSERT_TRUE(from_object) << from_object.error().to_string();
  EXPECT_EQ(*from_object, (Endpoint{"b", 2, std::nullopt, "auto", Shade::red}));
}

TEST(EndpointValues, WrittenInDeclarationOrderWithNullForNone) {
  Endpoint e{"z", 7, std::nullopt, "m", Shade::blue};
  EXPECT_EQ(quon::json::to_text(e), R"({"name":"z","port":7,"note":null,"mode":"m","shade":"blue"})");
  // The same members ordered by name instead of by the field table: mode, name, note, port, shade.
  EXPECT_EQ(quon::json::to_sorted_text(e), R"({"mode":"m","name":"z","note":null,"port":7,"shade":"blue"})");
}

// The text is written without the ordered tree; it must be the tree's own text.
TEST(RecordText, IsTheTextOfTheOrderedTree) {
  // The quote inside `note` makes even the plain record need escaping.
  const Endpoint endpoint{"z", 7, "n\"ote", "m", Shade::blue};
  // Texts with every escape, and texts that are not UTF-8 (which the tree's writer replaces).
  const Endpoint escaped{"\x01\x1f\"\\\b\f\n\r\t\x7f/\u4E2D", 8, "\xFF\xC3", "a\xE4\xB8", std::nullopt};
  // The cases vary hint between none, empty, ordinary and one holding a NUL, whose length must be
  // given because the literal would otherwise end at its first byte. Payloads include unsorted
  // keys, text with a bad byte, null and an empty array; lists are empty, single and double.
  const sample::Wrapper cases[] = {
      {endpoint, std::nullopt, Json::parse(R"({"b":1,"a":{"d":2.5,"c":[3,-4,1e300]}})"), std::nullopt, {}},
      {endpoint, endpoint, Json("\u4E2D\xFF\n"), "hint", {endpoint, endpoint}},
      {escaped, escaped, Json(), std::string("\0\x02", 2), {escaped}},
      {endpoint, std::nullopt, Json(), "", {}},
      {endpoint, std::nullopt, Json::array(), std::nullopt, {endpoint}},
  };
  for (const auto& c : cases) {
    // The expected text comes from building the tree with to_ordered and dumping it, so a change
    // in either route alone shows up here.
    EXPECT_EQ(quon::json::to_text(c), quon::json::dump_compact(quon::json::to_ordered(c)));
  }
  // The comparison above would also pass if both routes wrote `"hint":null`, so the omission is
  // checked separately.
  EXPECT_EQ(quon::json::to_text(cases[0]).find("hint"), std::string::npos);
}

class StrictReading : public testing::TestWithParam<ReadCase> {};

// Runs the same two routes as for Endpoint, now on a record that refuses unknown keys.
TEST_P(StrictReading, FromTextAndFromValue) {
  EXPECT_EQ(text_outcome<Strict>(GetParam().text), GetParam().from_text);
  EXPECT_EQ(value_outcome<Strict>(GetParam().text), GetParam().from_value);
}

// An unknown key fails as soon as it is read: in `{"c":1,...` it ends at column 4, before its
// value and before any check for missing fields. 4294967295 is the largest u32 and passes;
// 4294967296 fails at column 23, its last digit. An element's error is reported as it stands,
// without naming the list or the index.
INSTANTIATE_TEST_SUITE_P(Table, StrictReading,
                         testing::Values(ReadCase{"Accepted", R"({"a":"","b":[0,4294967295]})", "", ""},
                                         ReadCase{"UnknownKeyRefusedWhereItOccurs", R"({"c":1,"a":"","b":[]})",
                                                  "unknown field `c`, expected `a` or `b` at line 1 column 4",
                                                  "unknown field `c`, expected `a` or `b`"},
                                         ReadCase{
                                             "ElementAboveU32", R"({"a":"","b":[4294967296]})",
                                             "invalid value: integer `4294967296`, expected u32 at line 1 column 23",
                                             "invalid value: integer `4294967296`, expected u32"},
                                         ReadCase{"NullList", R"({"a":"","b":null})",
                                                  "invalid type: null, expected a sequence at line 1 column 16",
                                                  "invalid type: null, expected a sequence"},
                                         ReadCase{"ListOfWrongElements", R"({"a":"","b":["1"]})",
                                                  "invalid type: string \"1\", expected u32 at line 1 column 16",
                                                  "invalid type: string \"1\", expected u32"},
                                         ReadCase{"ArrayForm", R"(["x",[1]])", "", ""}),
                         name_of);

TEST(EnumValues, ReadOnlyTheExactStringsAndWriteThem) {
  using sample::Answer;
  // Matching is exact: neither a capital letter nor a leading space is forgiven, and the message
  // quotes the text as received.
  auto two = quon::json::from_value<Answer>(Json("Yes"));
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message, "unknown variant `Yes`, expected `yes` or `no`");
  EXPECT_EQ(quon::json::from_value<Answer>(Json(" no")).error().message,
            "unknown variant ` no`, expected `yes` or `no`");
  EXPECT_EQ(quon::json::from_value<Answer>(Json(nullptr)).error().message,
            "invalid type: null, expected string or map");
  // Arrays are named "sequence" in the message, without their contents, whereas the boolean below
  // is quoted with its value.
  EXPECT_EQ(quon::json::from_value<Answer>(Json::array()).error().message,
            "invalid type: sequence, expected string or map");
  EXPECT_EQ(quon::json::from_value<Answer>(Json(true)).error().message,
            "invalid type: boolean `true`, expected string or map");
  EXPECT_EQ(*quon::json::from_value<Answer>(Json::parse(R"({"no":null})")), Answer::no);
  EXPECT_EQ(*quon::json::parse_text<Answer>(R"( { "no" : null } )"), Answer::no);
  // Writing uses the plain string, even for a value that was read from the object form.
  EXPECT_EQ(quon::json::to_text(Answer::no), "\"no\"");
}

TEST(MapValues, KeptInByteOrderAndLaterKeyWins) {
  using Map = std::map<std::string, std::uint32_t>;
  // In a map a repeated key is no error, unlike a repeated record field read from text: `b` is
  // first 1, then 3, and 3 stays.
  auto m = quon::json::parse_text<Map>(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(*m, (Map{{"a", 2}, {"b", 3}}));
  EXPECT_EQ(quon::json::to_text(*m), R"({"a":2,"b":3})");
}

TEST(TextReading, PositionCountsBytesOnTheLineWhereReadingStopped) {
  // Line two holds a two-byte character before the bad value: the column counts bytes.
  auto r = quon::json::parse_text<Endpoint>("{\n\"name\":\"\xC3\xA9\",\"port\":x}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "expected value at line 2 column 20");
}

}  // namespace

namespace {

// A member the record does not declare is walked without being built; it must accept exactly
// what the value reader accepts, and reading must resume right after it.
TEST(UnknownMembers, SkippedExactlyWhenTheValueIsWellFormed) {
  // Well-formed values come first, then broken ones. The string with brackets and an escaped quote
  // catches a skipper that counts brackets without regard to strings, and the mismatched pairs
  // `{]` and `[}` catch one that only counts depth.
  const char* values[] = {"[]",
                          "{}",
                          "[[],{}]",
                          R"({"a":[],"b":{}})",
                          R"([{"a":[{"b":[1,2,{"c":"}"}]}]}])",
                          R"("br]ace\"s{")",
                          "-0.5e-3",
                          "true",
                          "null",
                          "[1,]",
                          R"({"a":1,})",
                          "[1 2]",
                          R"({"a" 1})",
                          R"({1:2})",
                          "[",
                          "{\"a\":",
                          "01",
                          R"("\x")",
                          "[nul]",
                          "{]",
                          "[}"};
  for (const char* v : values) {
    // The expected result is not listed but asked of the value reader on the same text, so both
    // must accept the same values.
    const bool well_formed = quon::json::parse_json(v).has_value();
    // The unknown member comes first, so `name` and `port` can be read only if skipping ended
    // exactly at the end of the value.
    auto read = quon::json::parse_text<Endpoint>(std::string(R"({"x":)") + v + R"(,"name":"a","port":1})");
    EXPECT_EQ(read.has_value(), well_formed) << v << ": " << (read ? "" : read.error().to_string());
    if (read) {
      EXPECT_EQ(read->name, "a") << v;
    }
  }
}

}  // namespace
