#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quon::json {

// Line counted from 1; column is the number of bytes read on that line.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// A reader error. Errors raised while converting a value (missing field, invalid
// type, ...) carry no position until the text reader attaches the place where
// reading stopped; errors from an IPC argument value never get one.
struct JsonError {
  std::string message;
  std::optional<Position> position;

  std::string to_string() const;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

// Syntax errors of the text reader.
enum class SyntaxCode {
  eof_while_parsing_list,
  eof_while_parsing_object,
  eof_while_parsing_string,
  eof_while_parsing_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_some_ident,
  expected_some_value,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character_while_parsing_string,
  key_must_be_a_string,
  lone_leading_surrogate_in_hex_escape,
  trailing_comma,
  trailing_characters,
  unexpected_end_of_hex_escape,
  recursion_limit_exceeded,
};

std::string_view syntax_message(SyntaxCode code);

// What a value turned out to be, for "invalid type" and "invalid value" texts.
struct Unexpected {
  enum class Kind { boolean, unsigned_integer, signed_integer, floating, string, unit, sequence, map };
  Kind kind = Kind::unit;
  bool boolean = false;
  unsigned long long unsigned_value = 0;
  long long signed_value = 0;
  double float_value = 0;
  std::string text;

  static Unexpected of_bool(bool b);
  static Unexpected of_unsigned(unsigned long long v);
  static Unexpected of_signed(long long v);
  static Unexpected of_float(double v);
  static Unexpected of_string(std::string_view s);
  static Unexpected unit();
  static Unexpected sequence();
  static Unexpected map();

  std::string describe() const;
};

JsonError invalid_type(const Unexpected& found, std::string_view expected);
JsonError invalid_value(const Unexpected& found, std::string_view expected);
JsonError invalid_length(std::size_t length, std::string_view expected);
JsonError missing_field(std::string_view field);
JsonError duplicate_field(std::string_view field);
JsonError unknown_field(std::string_view field, std::span<const std::string_view> expected);
JsonError unknown_variant(std::string_view variant, std::span<const std::string_view> expected);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// Shortest round-trip decimal as the reader's messages show a float: plain with ".0" when
// the decimal exponent lies in -5..15 ("1.5", "250.0", "0.0001"), else in exponent form
// ("1e20", "1.5e-7").
std::string format_float_shortest(double value);

// A string quoted the way a debug print shows it: quotes, backslash escapes,
// \u{..} for control characters.
std::string debug_quoted(std::string_view text);

}  // namespace quon::json
