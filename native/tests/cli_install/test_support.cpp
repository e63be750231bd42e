/*
 * Builds application handles over a fixed environment; a function-local static creates their
 * shared runtime once, on the first call.
 */
#include "test_support.hpp"

#include "lib/app_handle_factory.hpp"

namespace quon::testing {

framework::AppHandle make_test_app(std::map<std::string, std::string, std::less<>> env) {
  static auto runtime = std::make_shared<framework::Runtime>();
  return lib::make_app_handle(framework::Environment::fixed(std::move(env)), runtime, nullptr);
}

}  // namespace quon::testing
