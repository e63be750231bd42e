#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/json_error.hpp"
#include "json/json_value.hpp"

namespace quon::json {

// A number as the reader found it: non-negative integers, negative integers, everything else.
using ParsedNumber = std::variant<std::uint64_t, std::int64_t, double>;

Unexpected unexpected_number(const ParsedNumber& n);

// Pull reader over one JSON text. It keeps a byte index and computes line and
// column only when an error needs them. The input must be well-formed UTF-8.
class TextReader {
 public:
  static constexpr int kMaxDepth = 128;

  explicit TextReader(std::string_view text) : text_(text) {}

  std::optional<unsigned char> peek() const {
    if (index_ < text_.size()) return static_cast<unsigned char>(text_[index_]);
    return std::nullopt;
  }
  unsigned char peek_or_null() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : 0; }
  void eat() { ++index_; }
  std::optional<unsigned char> next_char() {
    if (index_ < text_.size()) return static_cast<unsigned char>(text_[index_++]);
    return std::nullopt;
  }
  // Skips space, tab, line feed and carriage return, then peeks.
  std::optional<unsigned char> parse_whitespace() {
    while (index_ < text_.size()) {
      char c = text_[index_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++index_;
    }
    return std::nullopt;
  }

  Position position() const { return position_of(index_); }
  Position peek_position() const { return position_of(std::min(text_.size(), index_ + 1)); }
  JsonError error(SyntaxCode code) const;
  JsonError peek_error(SyntaxCode code) const;
  // Gives an error without a position the place where reading stopped.
  JsonError fix_position(JsonError e) const;

  // Nesting guard for arrays and objects; reports the limit at the opening bracket.
  std::optional<JsonError> enter();
  void leave() { ++remaining_depth_; }

  // After the opening quote has been eaten. The result points into the input or into scratch.
  JsonResult<std::string_view> parse_str(std::string& scratch);
  // After the opening quote: a string without escapes or control characters, as it stands in
  // the input, its closing quote eaten; nullopt with nothing eaten for any other string.
  std::optional<std::string_view> plain_str();
  JsonResult<void> parse_ident(std::string_view rest);
  // After a leading '-' (positive false) has been eaten, or at the first digit.
  JsonResult<ParsedNumber> parse_integer(bool positive);

  // The error for a value of the wrong kind at the current position; the value is consumed
  // when it is a scalar, as far as it takes to describe it.
  JsonError peek_invalid_type(std::string_view expected);

  JsonResult<Json> parse_value();
  JsonResult<void> ignore_value();

  // Object and array walking. next_key answers nullopt at '}' (not eaten).
  JsonResult<std::optional<std::string_view>> next_key(bool& first, std::string& scratch);
  JsonResult<void> parse_object_colon();
  // Answers false at ']' (not eaten); true when an element follows.
  JsonResult<bool> has_next_element(bool& first);
  JsonResult<void> end_map();
  JsonResult<void> end_seq();
  // Only white space may follow the value.
  JsonResult<void> end();

 private:
  Position position_of(std::size_t i) const;
  JsonResult<ParsedNumber> parse_number_tail(bool positive, std::uint64_t significand, std::size_t start);
  JsonResult<ParsedNumber> parse_float_from(std::size_t start, bool positive);
  JsonResult<void> parse_unicode_escape(std::string& scratch);
  JsonResult<std::uint16_t> decode_hex_escape();
  JsonResult<void> ignore_str();
  JsonResult<void> ignore_number();

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = kMaxDepth;
};

// Parses a whole text as one JSON value (white space around it allowed).
JsonResult<Json> parse_json(std::string_view text);

}  // namespace quon::json
