/*
 * Holds canonical_members, which turns an object's text into sorted pairs of name and compact
 * value text, to the result of building a tree with parse_json and writing it with dump_compact.
 * Both routes get the same texts and must agree on the output and on what they refuse. A last test
 * checks the pairs themselves.
 */
#include "json/canonical_text.hpp"

#include <gtest/gtest.h>

#include "json/text_reader.hpp"

namespace quon::json {
namespace {

// What the one-pass writer must agree with: the tree, then its compact dump.
std::optional<std::string> through_the_tree(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::nullopt;
  return dump_compact(*parsed);
}

// Any value, written as the member of an object.
std::optional<std::string> canonical_text(std::string_view text) {
  // canonical_members accepts only an object, so the value is wrapped as its single member and
  // taken back from index 0.
  auto members = canonical_members(R"({"v":)" + std::string(text) + "}");
  if (!members) return std::nullopt;
  return members->at(0).second;
}

TEST(CanonicalText, WritesWhatTheTreeWouldWrite) {
  // The long integers sit on both sides of the 64-bit limits: 2^64-1 and -2^63 still fit an
  // integer, their neighbours do not.
  const std::string_view texts[]{
      "null",
      " true ",
      "false",
      "0",
      "-0",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "1.0",
      "1e5",
      "-1.5E-7",
      "0.1",
      "123456789012345678901234567890",
      R"("plain")",
      R"("\u00e9\u4f60\ud83d\ude00 é你😀")",
      R"("\" \\ \/ \b \f \n \r \t \u0001 \u001f \u007f")",
      R"("")",
      "[]",
      "{}",
      " [ 1 , [ ] , { } , \"x\" ] ",
      R"({"b":2,"a":1,"c":{"z":[3,{"y":null,"x":true}],"é":0,"e":0,"E":0}})",
      R"({"dup":1,"other":0,"dup":2})",
      R"({"dup":{"a":1},"dup":[1]})",
      R"({"":1," ":2,"a":{"":[]}})",
      R"({"type":"task_board","generated_at":"2026-01-01T00:00:00Z","stale":false,"data":{"tasks":[{"task_id":"t-1","name":"广州示例贸易有限公司","leads":7,"score":0.75,"status":"running"}]}})",
  };
  // Large objects take another sort than small ones.
  std::string many = "{";
  // Names arrive in descending order and k50 comes twice, first as 50 and at the end as "last", so
  // the sort must not lose track of which came later.
  for (int i = 99; i >= 0; --i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  many += "\"k50\":\"last\"}";
  std::vector<std::string_view> all(std::begin(texts), std::end(texts));
  // This stores a view into `many`, which must not change from here on.
  all.push_back(many);
  for (auto text : all) {
    SCOPED_TRACE(text);
    auto ours = canonical_text(text);
    auto tree = through_the_tree(text);
    // Without this check two refusals would compare equal and pass.
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(ours, tree);
  }
}

TEST(CanonicalText, RefusesWhatTheReaderRefuses) {
  // Well formed, but 200 levels deep, which both routes must refuse.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string_view texts[]{
      "",   "nul",    "[1,]",        "{\"a\":1,}", "{\"a\" 1}", "[1 2]", "01",
      "1.", "\"open", R"("\ud800")", R"("\x")",    "{1:2}",     "[1] x", deep,
  };
  for (auto text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(through_the_tree(text).has_value());
    EXPECT_FALSE(canonical_text(text).has_value());
  }
}

TEST(CanonicalText, MembersOfAnObjectComeSortedWithTheLastOfARepeatedName) {
  auto members = canonical_members(R"( {"type":"x","data":{"b":[1, 2],"a":"\u0041"},"type":"y"} )");
  ASSERT_TRUE(members.has_value());
  EXPECT_EQ(*members, (CanonicalMembers{{"data", R"({"a":"A","b":[1,2]})"}, {"type", R"("y")"}}));

  // These include a cut-off UTF-8 sequence in a name and an encoded surrogate after the closing
  // brace, so bytes outside string values are checked too.
  for (std::string_view text :
       {"[1]", "\"x\"", "{\"a\":1} 2", "{\"a\":}", "{\"a\":\"\xFF\"}", "{\"\xC3\":1}", "{\"a\":1}\xED\xA0\x80"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(canonical_members(text).has_value());
  }
}

}  // namespace
}  // namespace quon::json
