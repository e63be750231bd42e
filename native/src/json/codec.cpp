#include "json/codec.hpp"

#include "json/string_text.hpp"
#include "text/utf8.hpp"

namespace quon::json {

namespace detail {

void append_text_member(std::string& out, const std::string& value) {
  // dump_compact replaces what is not UTF-8; such a text takes the long way to be written alike.
  if (!text::is_valid_utf8(value)) {
    out += dump_compact(Json(value));
    return;
  }
  // A large text (a program's output) with many escapes would otherwise grow the answer by
  // doubling, holding twice its size and copying it on the way.
  constexpr std::size_t kLargeText = 1 << 20;
  if (value.size() >= kLargeText) out.reserve(out.size() + string_text_size(value));
  append_string_text(out, value);
}

}  // namespace detail

Unexpected unexpected_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return Unexpected::unit();
    case Json::value_t::boolean:
      return Unexpected::of_bool(value.get<bool>());
    case Json::value_t::number_unsigned:
      return Unexpected::of_unsigned(value.get<std::uint64_t>());
    case Json::value_t::number_integer: {
      auto i = value.get<std::int64_t>();
      if (i >= 0) return Unexpected::of_unsigned(static_cast<std::uint64_t>(i));
      return Unexpected::of_signed(i);
    }
    case Json::value_t::number_float:
      return Unexpected::of_float(value.get<double>());
    case Json::value_t::string:
      return Unexpected::of_string(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return Unexpected::sequence();
    case Json::value_t::object:
      return Unexpected::map();
    default:
      return Unexpected::unit();
  }
}

}  // namespace quon::json
