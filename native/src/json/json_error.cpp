/*
 * Turns JSON parse and deserialization failures into human-readable text. Fixed syntax messages
 * come from a code-to-string switch, while data errors are assembled by small builders that return
 * a JsonError with no position. For type and value mismatches, an Unexpected captures what was
 * found, and its describe method renders it through the float formatter or the string quoter. The
 * float formatter and quoter need no shared state, so the same input gives the same text on each
 * call.
 */
#include "json/json_error.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quon::json {

std::string JsonError::to_string() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

// The results are string literals, so the returned view stays valid for the whole program and can
// be kept without copying.
std::string_view syntax_message(SyntaxCode code) {
  switch (code) {
    case SyntaxCode::eof_while_parsing_list:
      return "EOF while parsing a list";
    case SyntaxCode::eof_while_parsing_object:
      return "EOF while parsing an object";
    case SyntaxCode::eof_while_parsing_string:
      return "EOF while parsing a string";
    case SyntaxCode::eof_while_parsing_value:
      return "EOF while parsing a value";
    case SyntaxCode::expected_colon:
      return "expected `:`";
    case SyntaxCode::expected_list_comma_or_end:
      return "expected `,` or `]`";
    case SyntaxCode::expected_object_comma_or_end:
      return "expected `,` or `}`";
    case SyntaxCode::expected_some_ident:
      return "expected ident";
    case SyntaxCode::expected_some_value:
      return "expected value";
    case SyntaxCode::invalid_escape:
      return "invalid escape";
    case SyntaxCode::invalid_number:
      return "invalid number";
    case SyntaxCode::number_out_of_range:
      return "number out of range";
    case SyntaxCode::invalid_unicode_code_point:
      return "invalid unicode code point";
    case SyntaxCode::control_character_while_parsing_string:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case SyntaxCode::key_must_be_a_string:
      return "key must be a string";
    case SyntaxCode::lone_leading_surrogate_in_hex_escape:
      return "lone leading surrogate in hex escape";
    case SyntaxCode::trailing_comma:
      return "trailing comma";
    case SyntaxCode::trailing_characters:
      return "trailing characters";
    case SyntaxCode::unexpected_end_of_hex_escape:
      return "unexpected end of hex escape";
    case SyntaxCode::recursion_limit_exceeded:
      return "recursion limit exceeded";
  }
  // Reached only when the value matches none of the cases. With no default label in the switch,
  // compilers can warn when a new enumerator is left out.
  return "unknown error";
}

// Each factory pairs a kind with the one field describe reads for that kind, so the two must be
// set together.
Unexpected Unexpected::of_bool(bool b) {
  Unexpected u;
  u.kind = Kind::boolean;
  u.boolean = b;
  return u;
}
Unexpected Unexpected::of_unsigned(unsigned long long v) {
  Unexpected u;
  u.kind = Kind::unsigned_integer;
  u.unsigned_value = v;
  return u;
}
Unexpected Unexpected::of_signed(long long v) {
  Unexpected u;
  u.kind = Kind::signed_integer;
  u.signed_value = v;
  return u;
}
Unexpected Unexpected::of_float(double v) {
  Unexpected u;
  u.kind = Kind::floating;
  u.float_value = v;
  return u;
}
Unexpected Unexpected::of_string(std::string_view s) {
  Unexpected u;
  u.kind = Kind::string;
  // Copies the characters, so the result does not depend on the lifetime of the caller's view.
  u.text = std::string(s);
  return u;
}
// Sets no kind and relies on the one a default-constructed Unexpected starts with; changing that
// default changes what this factory reports.
Unexpected Unexpected::unit() { return Unexpected{}; }
Unexpected Unexpected::sequence() {
  Unexpected u;
  u.kind = Kind::sequence;
  return u;
}
Unexpected Unexpected::map() {
  Unexpected u;
  u.kind = Kind::map;
  return u;
}

// Reads only the field selected by kind. Scalars are shown with their value, while null, sequences
// and maps are named by kind alone.
std::string Unexpected::describe() const {
  switch (kind) {
    case Kind::boolean:
      return std::string("boolean `") + (boolean ? "true" : "false") + "`";
    case Kind::unsigned_integer:
      return "integer `" + std::to_string(unsigned_value) + "`";
    case Kind::signed_integer:
      return "integer `" + std::to_string(signed_value) + "`";
    case Kind::floating:
      return "floating point `" + format_float_shortest(float_value) + "`";
    case Kind::string:
      // Quoting escapes control characters and quotes, so input text cannot break up the message
      // line.
      return "string " + debug_quoted(text);
    case Kind::unit:
      return "null";
    case Kind::sequence:
      return "sequence";
    case Kind::map:
      return "map";
  }
  return "value";
}

JsonError invalid_type(const Unexpected& found, std::string_view expected) {
  return {"invalid type: " + found.describe() + ", expected " + std::string(expected), std::nullopt};
}

JsonError invalid_value(const Unexpected& found, std::string_view expected) {
  return {"invalid value: " + found.describe() + ", expected " + std::string(expected), std::nullopt};
}

JsonError invalid_length(std::size_t length, std::string_view expected) {
  return {"invalid length " + std::to_string(length) + ", expected " + std::string(expected), std::nullopt};
}

JsonError missing_field(std::string_view field) { return {"missing field `" + std::string(field) + "`", std::nullopt}; }

JsonError duplicate_field(std::string_view field) {
  return {"duplicate field `" + std::string(field) + "`", std::nullopt};
}

// Joins names by count: one gives `a`, two give `a` or `b`, three give one of `a`, `b`, `c`. An
// empty span would leave a bare "one of ", so callers handle that case first.
std::string one_of(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

JsonError unknown_field(std::string_view field, std::span<const std::string_view> expected) {
  std::string head = "unknown field `" + std::string(field) + "`, ";
  // Handled before one_of, which has no wording for an empty list.
  if (expected.empty()) return {head + "there are no fields", std::nullopt};
  return {head + "expected " + one_of(expected), std::nullopt};
}

JsonError unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  std::string head = "unknown variant `" + std::string(variant) + "`, ";
  if (expected.empty()) return {head + "there are no variants", std::nullopt};
  return {head + "expected " + one_of(expected), std::nullopt};
}

// Produces the fewest digits that read back as the same double, then lays them out as plain
// decimal or exponent form depending on magnitude. Plain decimals always carry a fractional part,
// so 100 becomes "100.0" and stays distinct from an integer.
std::string format_float_shortest(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision argument, to_chars picks the shortest round-trip digits. Scientific form
  // gives a predictable layout to take apart, such as "1.2345e+02" for 123.45.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc{}) return "0.0";
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  // The sign is set aside so the digit arithmetic sees only the magnitude; it is put back on
  // return, which also keeps "-0.0".
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars accepts a leading minus but not a plus, so a plus has to be skipped or the exponent
  // would stay 0.
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  // value = digits x 10^k with 10^(kk-1) <= value < 10^kk.
  const int length = static_cast<int>(digits.size());
  // Position of the decimal point counted from the start of the digits: 123.45 has exponent 2, so
  // kk is 3.
  const int kk = exponent + 1;
  // Zeros needed after the digits to reach the point; negative when the point falls inside or
  // before them.
  const int k = kk - length;
  std::string out;
  if (k >= 0 && kk <= 16) {
    // 100 has digits "1", kk 3 and k 2, giving "100.0". The limit of 16 means 1e15 is still
    // written out, while 1e16 becomes "1e16".
    out = digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: "12345" with kk 3 splits into "123.45".
    out = digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.001 has kk -2, so two zeros go between the point and the digit. The smallest magnitudes
    // written this way start at 1e-5; 1e-6 has kk -5 and uses an exponent.
    out = "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else {
    // One digit goes before the point, and a lone digit gets no point at all. The exponent has no
    // plus sign or padding: 1.5e-7 has kk -6 and prints as "1.5e-7".
    out = digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(kk - 1);
  }
  return negative ? "-" + out : out;
}

namespace {

// Decodes one UTF-8 scalar at s[i]; input is valid UTF-8.
char32_t decode_at(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte alone determines the sequence length; continuation bytes are not checked, hence
  // the need for valid input.
  int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text is taken as a single byte, which keeps the reads
  // below in bounds.
  if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29, which is
  // 0xE9.
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  // Advances by at least one byte, so the caller's loop always ends.
  i += static_cast<std::size_t>(len);
  return cp;
}

// Both ends are inclusive, so a single character has first equal to last.
struct Range {
  char32_t first, last;
};

// Shown as \u{..}: control, format, separator, surrogate and private-use characters, spaces
// other than U+0020, and the common combining marks (which would otherwise join the quote).
constexpr Range kEscaped[] = {
    {0x00, 0x1F},       {0x7F, 0xA0},       {0xAD, 0xAD},       {0x0300, 0x036F},   {0x0483, 0x0489},
    {0x0591, 0x05BD},   {0x0600, 0x0605},   {0x0610, 0x061A},   {0x061C, 0x061C},   {0x064B, 0x065F},
    {0x0670, 0x0670},   {0x06D6, 0x06DD},   {0x06DF, 0x06E4},   {0x06E7, 0x06E8},   {0x06EA, 0x06ED},
    {0x070F, 0x070F},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x20D0, 0x20F0},
    {0x3000, 0x3000},   {0x302A, 0x302F},   {0x3099, 0x309A},   {0xD800, 0xF8FF},   {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},   {0xFF9E, 0xFF9F},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF}, {0xF0000, 0x10FFFF},
};

bool needs_unicode_escape(char32_t cp) {
  for (const auto& r : kEscaped) {
    // Stopping early depends on the table being sorted by first and free of overlaps; an entry
    // added out of order could be missed.
    if (cp < r.first) return false;
    if (cp <= r.last) return true;
  }
  return false;
}

}  // namespace

// Wraps text in double quotes with Rust-style debug escapes. Short escapes are tried first,
// because NUL, tab, CR and LF also lie in the escape table and would otherwise come out in the
// longer form.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t cp = decode_at(text, i);
    switch (cp) {
      case U'\0':
        out += "\\0";
        // Inside the switch, continue moves on to the next character of the while loop, skipping
        // the table check below.
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (needs_unicode_escape(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      // Copies the original bytes rather than re-encoding the code point, so printable non-ASCII
      // text passes through unchanged.
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

}  // namespace quon::json
