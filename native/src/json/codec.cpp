#include "json/codec.hpp"

namespace quon::json {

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
