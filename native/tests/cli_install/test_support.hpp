#pragma once

// An application over a given environment, for the install and role tests; temporary folders,
// the router and the loopback release server come from the shared test support.

#include <map>
#include <string>

#include "fake_cli_home.hpp"
#include "framework/app_handle.hpp"
#include "framework/invocation.hpp"
#include "json/json_value.hpp"
#include "testing/release_server.hpp"

namespace quon::testing {

// An application handle whose environment holds only the given variables.
framework::AppHandle make_test_app(std::map<std::string, std::string, std::less<>> env);

}  // namespace quon::testing
