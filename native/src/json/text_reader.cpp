/*
 * Reads JSON by moving one byte index through the text, so the methods depend on where the
 * previous one left that index. parse_json drives parse_value, which picks a branch from the first
 * byte and calls itself for elements and members, while ignore_value checks a value with a stack
 * of its own. parse_str expects its opening quote, and parse_integer a minus sign, to be eaten
 * already. next_key and has_next_element stop in front of the closing bracket, and end_map or
 * end_seq then eats it.
 */
#include "json/text_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace quon::json {

namespace {

// Multiplying kOnes by a character repeats it in all eight bytes, so one 64-bit operation can test
// eight characters.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// True when one of the eight bytes is a quotation mark, a backslash or below 0x20.
inline bool has_string_special(std::uint64_t x) {
  std::uint64_t quote = x ^ (kOnes * '"');
  std::uint64_t slash = x ^ (kOnes * '\\');
  // Subtracting one from a zero byte borrows and sets its high bit; ~v drops bytes that had it
  // already. A borrow may also mark the byte above a real hit, which is harmless as the answer
  // covers the whole word.
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  // The same borrow with 0x20: 0x1F gives 0xFF, high bit set, while 'A' gives 0x41 - 0x20 = 0x21,
  // high bit clear. The ~x mask keeps UTF-8 bytes from 0x80 up from counting as control
  // characters.
  std::uint64_t below_space = (x - kOnes * 0x20) & ~x & kHighs;
  return has_zero(quote) || has_zero(slash) || below_space;
}

// From `at`: where the first quotation mark, backslash or control character stands, or the end.
std::size_t skip_string_text(std::string_view text, std::size_t at) {
  // Needs at <= text.size(), or the unsigned difference would wrap.
  while (text.size() - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if (has_string_special(word)) break;
    at += 8;
  }
  // Finds the exact byte inside the word that stopped the loop above, and covers a tail shorter
  // than eight bytes.
  while (at < text.size()) {
    auto c = static_cast<unsigned char>(text[at]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++at;
  }
  return at;
}

// The lead byte carries the length and the top bits, each following byte six more: U+20AC becomes
// E2 82 AC. The caller must rule out surrogates, which this would encode as three bytes.
void push_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Integers stay integers, because a double would round values such as 9007199254740993.
Json json_of(const ParsedNumber& n) {
  if (auto* u = std::get_if<std::uint64_t>(&n)) return Json(*u);
  if (auto* i = std::get_if<std::int64_t>(&n)) return Json(*i);
  return Json(std::get<double>(n));
}

}  // namespace

Unexpected unexpected_number(const ParsedNumber& n) {
  if (auto* u = std::get_if<std::uint64_t>(&n)) return Unexpected::of_unsigned(*u);
  if (auto* i = std::get_if<std::int64_t>(&n)) return Unexpected::of_signed(*i);
  return Unexpected::of_float(std::get<double>(n));
}

Position TextReader::position_of(std::size_t i) const {
  std::string_view before = text_.substr(0, i);
  std::size_t last_newline = before.rfind('\n');
  std::size_t start_of_line = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  std::size_t lines = static_cast<std::size_t>(
      std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(start_of_line), '\n'));
  return Position{1 + lines, i - start_of_line};
}

JsonError TextReader::error(SyntaxCode code) const { return JsonError{std::string(syntax_message(code)), position()}; }

// For a byte seen but not eaten, which is counted as if read: with "1 x" stopped at index 2 the
// column is 3, where error() gives 2. At the end of the text both agree.
JsonError TextReader::peek_error(SyntaxCode code) const {
  return JsonError{std::string(syntax_message(code)), peek_position()};
}

JsonError TextReader::fix_position(JsonError e) const {
  if (!e.position) e.position = position();
  return e;
}

std::optional<JsonError> TextReader::enter() {
  // The counter starts at kMaxDepth and may not reach zero, so 127 containers can be open at once
  // and the 128th is refused. The refused level is given back, leaving the counter as it was.
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return peek_error(SyntaxCode::recursion_limit_exceeded);
  }
  return std::nullopt;
}

JsonResult<std::uint16_t> TextReader::decode_hex_escape() {
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return std::unexpected(error(SyntaxCode::eof_while_parsing_string));
  }
  int value = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(static_cast<unsigned char>(text_[index_ + static_cast<std::size_t>(k)]));
    // A bad digit is noted but reading goes on, so the error position lies behind all four bytes.
    if (h < 0) ok = false;
    value = value * 16 + (h < 0 ? 0 : h);
  }
  index_ += 4;
  if (!ok) return std::unexpected(error(SyntaxCode::invalid_escape));
  return static_cast<std::uint16_t>(value);
}

JsonResult<void> TextReader::parse_unicode_escape(std::string& scratch) {
  auto first = decode_hex_escape();
  if (!first) return std::unexpected(first.error());
  std::uint32_t n = *first;
  if (n >= 0xDC00 && n <= 0xDFFF) return std::unexpected(error(SyntaxCode::lone_leading_surrogate_in_hex_escape));
  if (n < 0xD800 || n > 0xDBFF) {
    push_utf8(n, scratch);
    return {};
  }
  // A high surrogate needs a second escape straight after it. Each byte is eaten before it is
  // compared, so the error position includes the wrong one.
  for (char expected : {'\\', 'u'}) {
    auto c = peek();
    if (!c) return std::unexpected(error(SyntaxCode::eof_while_parsing_string));
    eat();
    if (*c != static_cast<unsigned char>(expected))
      return std::unexpected(error(SyntaxCode::unexpected_end_of_hex_escape));
  }
  auto second = decode_hex_escape();
  if (!second) return std::unexpected(second.error());
  std::uint32_t n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(error(SyntaxCode::lone_leading_surrogate_in_hex_escape));
  // Each half gives ten bits: D83D and DE00 leave 0x3D and 0x200, which join to 0xF600, and adding
  // 0x10000 gives U+1F600.
  push_utf8(((n - 0xD800) << 10 | (n2 - 0xDC00)) + 0x10000, scratch);
  return {};
}

// One scan decides: if the first special byte is the closing quote, the text before it is the
// whole string. Otherwise index_ stays put, so parse_str can still read the same string.
std::optional<std::string_view> TextReader::plain_str() {
  const std::size_t end = skip_string_text(text_, index_);
  if (end == text_.size() || text_[end] != '"') return std::nullopt;
  std::string_view plain = text_.substr(index_, end - index_);
  index_ = end + 1;
  return plain;
}

// The first escape switches from a view of the input to scratch, which then gathers the plain runs
// and the decoded characters in order; start marks where the current run begins. A view into
// scratch lasts until scratch changes, so a caller must copy what it keeps.
JsonResult<std::string_view> TextReader::parse_str(std::string& scratch) {
  scratch.clear();
  bool copied = false;
  std::size_t start = index_;
  for (;;) {
    index_ = skip_string_text(text_, index_);
    if (index_ == text_.size()) return std::unexpected(error(SyntaxCode::eof_while_parsing_string));
    auto c = static_cast<unsigned char>(text_[index_]);
    if (c == '"') {
      std::string_view piece = text_.substr(start, index_ - start);
      ++index_;
      if (!copied) return piece;
      scratch.append(piece);
      return std::string_view(scratch);
    }
    if (c == '\\') {
      scratch.append(text_.substr(start, index_ - start));
      copied = true;
      ++index_;
      auto e = next_char();
      if (!e) return std::unexpected(error(SyntaxCode::eof_while_parsing_string));
      switch (*e) {
        case '"':
          scratch += '"';
          break;
        case '\\':
          scratch += '\\';
          break;
        case '/':
          scratch += '/';
          break;
        case 'b':
          scratch += '\b';
          break;
        case 'f':
          scratch += '\f';
          break;
        case 'n':
          scratch += '\n';
          break;
        case 'r':
          scratch += '\r';
          break;
        case 't':
          scratch += '\t';
          break;
        case 'u': {
          auto r = parse_unicode_escape(scratch);
          if (!r) return std::unexpected(r.error());
          break;
        }
        default:
          return std::unexpected(error(SyntaxCode::invalid_escape));
      }
      start = index_;
      continue;
    }
    ++index_;
    return std::unexpected(error(SyntaxCode::control_character_while_parsing_string));
  }
}

// Decodes into a throwaway buffer, so a bad escape in a skipped string is still reported.
JsonResult<void> TextReader::ignore_str() {
  std::string scratch;
  auto r = parse_str(scratch);
  if (!r) return std::unexpected(r.error());
  return {};
}

// Checks a literal after its first letter, such as ull of null. It does not look at what follows:
// nullx passes here, and parse_json then fails in end().
JsonResult<void> TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    auto c = next_char();
    if (!c) return std::unexpected(error(SyntaxCode::eof_while_parsing_value));
    if (*c != static_cast<unsigned char>(expected)) return std::unexpected(error(SyntaxCode::expected_some_ident));
  }
  return {};
}

JsonResult<ParsedNumber> TextReader::parse_integer(bool positive) {
  // The literal starts at the sign, one byte back, because from_chars must see it for a negative
  // float.
  std::size_t start = positive ? index_ : index_ - 1;
  auto first = next_char();
  if (!first) return std::unexpected(error(SyntaxCode::eof_while_parsing_value));
  // No digit may follow a leading zero: 01 is an error, while 0, 0.5 and 0e1 go on to the tail.
  if (*first == '0') {
    unsigned char p = peek_or_null();
    if (p >= '0' && p <= '9') return std::unexpected(peek_error(SyntaxCode::invalid_number));
    return parse_number_tail(positive, 0, start);
  }
  if (*first < '1' || *first > '9') return std::unexpected(error(SyntaxCode::invalid_number));
  std::uint64_t significand = *first - '0';
  for (;;) {
    unsigned char p = peek_or_null();
    if (p < '0' || p > '9') return parse_number_tail(positive, significand, start);
    std::uint64_t digit = p - '0';
    // Tests before multiplying, so the product cannot wrap. After 1844674407370955161 a digit 5
    // gives exactly the 64-bit maximum and passes, while a 6 goes to the float path.
    if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      // Too long for 64 bits: read the rest as a float.
      while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
      return parse_float_from(start, positive);
    }
    eat();
    significand = significand * 10 + digit;
  }
}

JsonResult<ParsedNumber> TextReader::parse_number_tail(bool positive, std::uint64_t significand, std::size_t start) {
  unsigned char p = peek_or_null();
  if (p == '.' || p == 'e' || p == 'E') return parse_float_from(start, positive);
  if (positive) return ParsedNumber{significand};
  // An integer has no negative zero, so -0 becomes a double to keep its sign.
  if (significand == 0) return ParsedNumber{-0.0};
  // The magnitude may be one more than the largest int64: -9223372036854775808 stays an integer,
  // -9223372036854775809 becomes a double.
  if (significand > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
    return ParsedNumber{-static_cast<double>(significand)};
  }
  return ParsedNumber{static_cast<std::int64_t>(0 - significand)};
}

// Reads the fraction and exponent (if any) after the integer digits, then converts the
// whole literal from `start` with correct rounding.
JsonResult<ParsedNumber> TextReader::parse_float_from(std::size_t start, bool positive) {
  if (peek_or_null() == '.') {
    eat();
    std::size_t digits = 0;
    while (peek_or_null() >= '0' && peek_or_null() <= '9') {
      eat();
      ++digits;
    }
    if (digits == 0) {
      // peek() tells the end of the text from a real zero byte, which peek_or_null() cannot.
      if (peek()) return std::unexpected(peek_error(SyntaxCode::invalid_number));
      return std::unexpected(peek_error(SyntaxCode::eof_while_parsing_value));
    }
  }
  long long exponent = 0;
  bool exponent_negative = false;
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    eat();
    if (peek_or_null() == '+') {
      eat();
    } else if (peek_or_null() == '-') {
      eat();
      exponent_negative = true;
    }
    auto c = next_char();
    if (!c) return std::unexpected(error(SyntaxCode::eof_while_parsing_value));
    if (*c < '0' || *c > '9') return std::unexpected(error(SyntaxCode::invalid_number));
    exponent = *c - '0';
    while (peek_or_null() >= '0' && peek_or_null() <= '9') {
      // Once the exponent has nine digits, further ones are eaten but not added, so it stays at or
      // below 999999999 and cannot overflow. It serves the range decision below; from_chars reads
      // the literal itself.
      if (exponent < 100000000) exponent = exponent * 10 + (peek_or_null() - '0');
      eat();
    }
  }
  std::string_view literal = text_.substr(start, index_ - start);
  double value = 0;
  auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  (void)ptr;
  // from_chars reports too large and too small alike and leaves value unchanged.
  if (ec == std::errc::result_out_of_range) {
    // Decide overflow from underflow by the decimal magnitude of the literal.
    std::string_view digits = literal.substr(positive ? 0 : 1);
    std::size_t point = digits.find_first_of(".eE");
    std::string_view integral = digits.substr(0, point);
    long long magnitude;
    auto nonzero = integral.find_first_not_of('0');
    if (nonzero != std::string_view::npos) {
      // Counts the digits before the point, leading zeros aside: 1e400 gets 1 + 400 = 401 and is
      // out of range, 1e-400 gets 1 - 400 = -399 and becomes zero.
      magnitude = static_cast<long long>(integral.size() - nonzero);
    } else {
      std::string_view fraction = point != std::string_view::npos && digits[point] == '.'
                                      ? digits.substr(point + 1, digits.find_first_of("eE", point) - point - 1)
                                      : std::string_view{};
      auto first = fraction.find_first_not_of('0');
      // Zeros after the point count downwards, so 0.001 starts at -2. An all-zero literal starts
      // so low that the largest kept exponent still leaves -1.
      magnitude = first == std::string_view::npos ? -1000000000LL : -static_cast<long long>(first);
    }
    magnitude += exponent_negative ? -exponent : exponent;
    if (magnitude > 0) return std::unexpected(error(SyntaxCode::number_out_of_range));
    value = positive ? 0.0 : -0.0;
  } else if (ec != std::errc{}) {
    return std::unexpected(error(SyntaxCode::invalid_number));
  }
  return ParsedNumber{value};
}

// A scalar is read in full so that its value can appear in the message; if it is malformed, its
// own syntax error is returned instead. Arrays and objects are named by their bracket, which stays
// uneaten.
JsonError TextReader::peek_invalid_type(std::string_view expected) {
  auto describe = [&]() -> JsonResult<Unexpected> {
    switch (peek_or_null()) {
      case 'n': {
        eat();
        if (auto r = parse_ident("ull"); !r) return std::unexpected(r.error());
        return Unexpected::unit();
      }
      case 't': {
        eat();
        if (auto r = parse_ident("rue"); !r) return std::unexpected(r.error());
        return Unexpected::of_bool(true);
      }
      case 'f': {
        eat();
        if (auto r = parse_ident("alse"); !r) return std::unexpected(r.error());
        return Unexpected::of_bool(false);
      }
      case '-': {
        eat();
        auto n = parse_integer(false);
        if (!n) return std::unexpected(n.error());
        return unexpected_number(*n);
      }
      case '"': {
        eat();
        std::string scratch;
        auto s = parse_str(scratch);
        if (!s) return std::unexpected(s.error());
        return Unexpected::of_string(*s);
      }
      case '[':
        return Unexpected::sequence();
      case '{':
        return Unexpected::map();
      default: {
        unsigned char c = peek_or_null();
        if (c >= '0' && c <= '9') {
          auto n = parse_integer(true);
          if (!n) return std::unexpected(n.error());
          return unexpected_number(*n);
        }
        return std::unexpected(peek_error(SyntaxCode::expected_some_value));
      }
    }
  };
  auto found = describe();
  if (!found) return found.error();
  return fix_position(invalid_type(*found, expected));
}

// Start each object with first set to true; the first member clears it, and from then on a comma
// must come before a key. The key may lie in scratch, and then it is lost at the next call with
// the same buffer.
JsonResult<std::optional<std::string_view>> TextReader::next_key(bool& first, std::string& scratch) {
  auto p = parse_whitespace();
  if (!p) return std::unexpected(peek_error(SyntaxCode::eof_while_parsing_object));
  if (*p == '}') return std::optional<std::string_view>{};
  if (*p == ',' && !first) {
    eat();
    p = parse_whitespace();
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error(SyntaxCode::expected_object_comma_or_end));
  }
  if (!p) return std::unexpected(peek_error(SyntaxCode::eof_while_parsing_value));
  if (*p == '"') {
    eat();
    auto key = parse_str(scratch);
    if (!key) return std::unexpected(key.error());
    return std::optional<std::string_view>{*key};
  }
  // A closing brace here can only follow a comma, because one without it returned above.
  if (*p == '}') return std::unexpected(peek_error(SyntaxCode::trailing_comma));
  return std::unexpected(peek_error(SyntaxCode::key_must_be_a_string));
}

JsonResult<void> TextReader::parse_object_colon() {
  auto p = parse_whitespace();
  if (!p) return std::unexpected(peek_error(SyntaxCode::eof_while_parsing_object));
  if (*p != ':') return std::unexpected(peek_error(SyntaxCode::expected_colon));
  eat();
  return {};
}

// Follows the comma rule of next_key but does not check the element: a comma right after the
// opening bracket answers true, and parse_value then reports expected_some_value.
JsonResult<bool> TextReader::has_next_element(bool& first) {
  auto p = parse_whitespace();
  if (!p) return std::unexpected(peek_error(SyntaxCode::eof_while_parsing_list));
  if (*p == ']') return false;
  if (*p == ',' && !first) {
    eat();
    p = parse_whitespace();
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error(SyntaxCode::expected_list_comma_or_end));
  }
  if (!p) return std::unexpected(peek_error(SyntaxCode::eof_while_parsing_value));
  if (*p == ']') return std::unexpected(peek_error(SyntaxCode::trailing_comma));
  return true;
}

JsonResult<void> TextReader::end_map() {
  auto p = parse_whitespace();
  if (!p) return std::unexpected(peek_error(SyntaxCode::eof_while_parsing_object));
  if (*p == '}') {
    eat();
    return {};
  }
  if (*p == ',') return std::unexpected(peek_error(SyntaxCode::trailing_comma));
  return std::unexpected(peek_error(SyntaxCode::trailing_characters));
}

JsonResult<void> TextReader::end_seq() {
  auto p = parse_whitespace();
  if (!p) return std::unexpected(peek_error(SyntaxCode::eof_while_parsing_list));
  if (*p == ']') {
    eat();
    return {};
  }
  // Looks past the comma to tell [1,] from a list with more elements than the caller read.
  if (*p == ',') {
    eat();
    auto q = parse_whitespace();
    if (q && *q == ']') return std::unexpected(peek_error(SyntaxCode::trailing_comma));
  }
  return std::unexpected(peek_error(SyntaxCode::trailing_characters));
}

JsonResult<void> TextReader::end() {
  if (parse_whitespace()) return std::unexpected(peek_error(SyntaxCode::trailing_characters));
  return {};
}

JsonResult<Json> TextReader::parse_value() {
  auto p = parse_whitespace();
  if (!p) return std::unexpected(peek_error(SyntaxCode::eof_while_parsing_value));
  switch (*p) {
    case 'n': {
      eat();
      if (auto r = parse_ident("ull"); !r) return std::unexpected(r.error());
      return Json(nullptr);
    }
    case 't': {
      eat();
      if (auto r = parse_ident("rue"); !r) return std::unexpected(r.error());
      return Json(true);
    }
    case 'f': {
      eat();
      if (auto r = parse_ident("alse"); !r) return std::unexpected(r.error());
      return Json(false);
    }
    case '-': {
      eat();
      auto n = parse_integer(false);
      if (!n) return std::unexpected(n.error());
      return json_of(*n);
    }
    case '"': {
      eat();
      std::string scratch;
      auto s = parse_str(scratch);
      if (!s) return std::unexpected(s.error());
      // The view may point into scratch, which ends with this block, so the text is copied.
      return Json(std::string(*s));
    }
    case '[': {
      // Comes before eat() so that the error points at the bracket.
      if (auto e = enter()) return std::unexpected(*e);
      eat();
      Json array = Json::array();
      auto& elements = array.get_ref<Json::array_t&>();
      bool first = true;
      for (;;) {
        auto more = has_next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto element = parse_value();
        if (!element) return std::unexpected(element.error());
        elements.push_back(std::move(*element));
      }
      // has_next_element stopped at the bracket, so the level is given back first and end_seq eats
      // it.
      leave();
      if (auto r = end_seq(); !r) return std::unexpected(r.error());
      return array;
    }
    case '{': {
      if (auto e = enter()) return std::unexpected(*e);
      eat();
      Json object = Json::object();
      auto& members = object.get_ref<Json::object_t&>();
      bool first = true;
      std::string scratch;
      for (;;) {
        auto key = next_key(first, scratch);
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        // The next key clears scratch, so the member gets its own copy of the name.
        std::string name(**key);
        if (auto r = parse_object_colon(); !r) return std::unexpected(r.error());
        auto value = parse_value();
        if (!value) return std::unexpected(value.error());
        // A repeated name replaces the earlier value: {"a":1,"a":2} keeps 2.
        members.insert_or_assign(std::move(name), std::move(*value));
      }
      leave();
      if (auto r = end_map(); !r) return std::unexpected(r.error());
      return object;
    }
    default: {
      if (*p >= '0' && *p <= '9') {
        auto n = parse_integer(true);
        if (!n) return std::unexpected(n.error());
        return json_of(*n);
      }
      return std::unexpected(peek_error(SyntaxCode::expected_some_value));
    }
  }
}

// Range counts for skipped numbers too: 1e400 fails here as it does in parse_value.
JsonResult<void> TextReader::ignore_number() {
  bool positive = true;
  if (peek_or_null() == '-') {
    eat();
    positive = false;
  }
  auto n = parse_integer(positive);
  if (!n) return std::unexpected(n.error());
  return {};
}

// Walks one value without building it; iterative, so nesting depth costs nothing.
JsonResult<void> TextReader::ignore_value() {
  std::string frames;  // '[' or '{' per open container
  for (;;) {
    auto p = parse_whitespace();
    if (!p) return std::unexpected(peek_error(SyntaxCode::eof_while_parsing_value));
    bool opened = false;
    switch (*p) {
      case 'n':
        eat();
        if (auto r = parse_ident("ull"); !r) return r;
        break;
      case 't':
        eat();
        if (auto r = parse_ident("rue"); !r) return r;
        break;
      case 'f':
        eat();
        if (auto r = parse_ident("alse"); !r) return r;
        break;
      case '"':
        eat();
        if (auto r = ignore_str(); !r) return r;
        break;
      case '[':
      case '{':
        frames += static_cast<char>(*p);
        eat();
        opened = true;
        break;
      default:
        if (*p == '-' || (*p >= '0' && *p <= '9')) {
          if (auto r = ignore_number(); !r) return r;
          break;
        }
        return std::unexpected(peek_error(SyntaxCode::expected_some_value));
    }
    // Right after an opening bracket a comma is not allowed yet; after a finished value it is.
    bool accept_comma = !opened;
    if (frames.empty()) return {};
    // Close finished containers, then position at the next value.
    for (;;) {
      // For [1,[]] the stack holds one frame, then two after the comma; the first closing bracket
      // pops one and allows a comma again, the second empties the stack and ends the walk.
      char frame = frames.back();
      auto q = parse_whitespace();
      if (!q) {
        return std::unexpected(
            peek_error(frame == '[' ? SyntaxCode::eof_while_parsing_list : SyntaxCode::eof_while_parsing_object));
      }
      if (*q == ',' && accept_comma) {
        eat();
        break;
      }
      // The bracket must match the innermost frame, so [1} ends in expected_list_comma_or_end.
      if ((*q == ']' && frame == '[') || (*q == '}' && frame == '{')) {
        eat();
        frames.pop_back();
        if (frames.empty()) return {};
        accept_comma = true;
        continue;
      }
      if (accept_comma) {
        return std::unexpected(peek_error(frame == '[' ? SyntaxCode::expected_list_comma_or_end
                                                       : SyntaxCode::expected_object_comma_or_end));
      }
      break;
    }
    // In an object the key and colon are taken here, so the outer loop starts at a value in both
    // kinds of container.
    if (frames.back() == '{') {
      auto q = parse_whitespace();
      if (!q) return std::unexpected(peek_error(SyntaxCode::eof_while_parsing_object));
      if (*q != '"') return std::unexpected(peek_error(SyntaxCode::key_must_be_a_string));
      eat();
      if (auto r = ignore_str(); !r) return r;
      if (auto r = parse_object_colon(); !r) return r;
    }
  }
}

JsonResult<Json> parse_json(std::string_view text) {
  TextReader reader(text);
  auto value = reader.parse_value();
  if (!value) return value;
  // parse_value stops behind the value, so without this check the text "1 2" would pass as 1.
  if (auto r = reader.end(); !r) return std::unexpected(r.error());
  return value;
}

}  // namespace quon::json
