#pragma once

#include <nlohmann/json.hpp>

namespace quon::json {

// Object members in byte order of their names: free-form objects and the error records.
using Json = nlohmann::json;
// Object members in insertion order: typed records written in declaration order.
using OrderedJson = nlohmann::ordered_json;

// Compact text; never throws (ill-formed UTF-8 would be replaced, but every text we hold is well-formed).
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);
// Two-space indented text without a final line break.
std::string dump_pretty(const OrderedJson& value);

}  // namespace quon::json
