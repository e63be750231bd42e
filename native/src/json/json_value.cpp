/*
 * Hands each value to the library's dump, where indent -1 means one line and the replace handler
 * stands in for an exception.
 */
#include "json/json_value.hpp"

namespace quon::json {

std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string dump_pretty(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace quon::json
