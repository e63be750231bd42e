/*
 * Answers environment lookups through one stored function, backed by the process environment or by
 * a fixed map, so get and non_empty work the same over both.
 */
#include "framework/environment.hpp"

#include <cstdlib>

namespace quon::framework {

Environment Environment::process() {
  return Environment([](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise. The result is copied
    // as well, since a later change to the environment may invalidate it.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

Environment Environment::fixed(std::map<std::string, std::string, std::less<>> values) {
  return Environment([values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  });
}

std::optional<std::string> Environment::non_empty(std::string_view name) const {
  auto value = get(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace quon::framework
