/*
 * Checks how a response body becomes UTF-8 text. charset_of reads the charset parameter from a
 * Content-Type, and decode_body uses the content type, or a byte-order mark in the body, to
 * convert the bytes. Decoding has no failure result: bytes that cannot be read turn into U+FFFD,
 * written here as EF BF BD, and the outcome must be valid UTF-8 in each case.
 */
#include "http_client/charset.hpp"

#include <gtest/gtest.h>

#include "text/utf8.hpp"

namespace quon::http_client {
namespace {

// Names match in any case while the value keeps its own. Quotes are honoured, so the semicolon in
// foo="a;charset=x" starts no new parameter and the answer is "y". An empty value counts as no
// charset.
TEST(Charset, ParameterIsFoundWhereverItStands) {
  struct Case {
    std::string content_type;
    std::optional<std::string> want;
  };
  const Case cases[]{
      {"text/html; charset=utf-8", "utf-8"},
      {"text/html;charset=\"GBK\"", "GBK"},
      {"TEXT/HTML; CHARSET=latin1", "latin1"},
      {"text/html; foo=bar; charset=latin1", "latin1"},
      {"text/html; foo=\"a;charset=x\"; charset=y", "y"},
      {"text/html; charset = gbk ", "gbk"},
      {"text/html", std::nullopt},
      {"text/html; charset=", std::nullopt},
      {"text/html; novalue; charset=gbk", "gbk"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(charset_of(c.content_type), c.want) << c.content_type;
}

TEST(Charset, BodiesAreDecodedByTheirCharsetWithReplacement) {
  struct Case {
    const char* label;
    std::string bytes;
    std::optional<std::string> content_type;
    std::string want;
  };
  // The number of replacements matters too. E4 BD followed by "x" is one cut-off character and
  // gives one mark. A UCS-4 value of 0x110000 takes four UTF-8-like bytes and gives four marks,
  // and 0x7FFFFFFF takes six and gives six. A byte-order mark outranks the header: FF FE makes the
  // body UTF-16LE although gbk is declared. Texts with zero bytes carry an explicit length, or
  // they would end at the first zero.
  const Case cases[]{
      {"no content type is UTF-8", "ok \xE4\xBD\xA0", std::nullopt, "ok \xE4\xBD\xA0"},
      {"no charset is UTF-8", "{\"a\":1}", "application/json", "{\"a\":1}"},
      {"invalid UTF-8 is replaced",
       "a\xFF"
       "b\xC3",
       "application/json",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"declared UTF-8 with invalid bytes",
       "\xE4\xBD"
       "x",
       "text/plain; charset=UTF-8", "\xEF\xBF\xBDx"},
      {"GBK", "\xC4\xE3\xBA\xC3", "text/plain; charset=GBK", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"gb2312 reads as GBK", "\xC4\xE3\xBA\xC3", "text/plain; charset=gb2312", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"GBK with an invalid byte", "\xC4\xE3\xFF\xBA\xC3", "text/plain; charset=gbk",
       "\xE4\xBD\xA0\xEF\xBF\xBD\xE5\xA5\xBD"},
      {"GBK cut off at the end", "\xC4\xE3\xBA", "text/plain; charset=gbk", "\xE4\xBD\xA0\xEF\xBF\xBD"},
      {"latin1", "caf\xE9", "text/plain; charset=latin1", "caf\xC3\xA9"},
      {"ISO-8859-1 reads as windows-1252", "\x93q\x94", "text/plain; charset=ISO-8859-1", "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"unknown charset falls back to UTF-8", "a\xC3\xA9", "text/plain; charset=x-no-such", "a\xC3\xA9"},
      {"UTF-8 byte-order mark is dropped", "\xEF\xBB\xBF{}", "application/json", "{}"},
      {"UTF-16LE byte-order mark decides", std::string("\xFF\xFE{\0}\0", 6), "application/json; charset=gbk", "{}"},
      {"empty body", "", "text/plain; charset=gbk", ""},
      // glibc writes code points past U+10FFFF from these as UTF-8-like bytes; they are never text.
      {"UCS-4 past the last code point", std::string("\0\x11\0\0\0\0\0A", 8), "text/plain; charset=UCS-4",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "A"},
      {"UCS-4 far past it", std::string("\x7F\xFF\xFF\xFF", 4), "text/plain; charset=ucs-4",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"WCHAR_T past the last code point", std::string("\0\0\x11\0x\0\0\0", 8), "text/plain; charset=WCHAR_T",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"a lone UTF-16 surrogate is one unit",
       std::string("\xFF\xFE\0\xD8"
                   "A\0",
                   6),
       "application/json",
       "\xEF\xBF\xBD"
       "A"},
      {"UCS-4 surrogate", std::string("\0\0\xD8\0\0\0\0B", 8), "text/plain; charset=UCS-4",
       "\xEF\xBF\xBD"
       "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto text = decode_body(c.bytes, c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt);
    EXPECT_EQ(text, c.want);
    // Checked apart from the expected text, so a wrong expectation in the table cannot let invalid
    // UTF-8 pass.
    EXPECT_TRUE(text::is_valid_utf8(text));
  }
}

}  // namespace
}  // namespace quon::http_client
