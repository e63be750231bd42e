/*
 * Checks which inspector variables a start must drop, by running a table of start options against
 * one shared environment and comparing the returned names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup.hpp"

namespace quon::app {
namespace {

TEST(InspectorEnvironment, RemovedUnlessStartedForDevelopmentOrAutomation) {
  // Ends in a null pointer, as environ does. The pipe entry has no equals sign yet still counts,
  // while a name that merely contains an inspector name, behind MY_, does not.
  const char* const environment[] = {"HOME=/home/a",
                                     "WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:9222",
                                     "WEBKIT_INSPECTOR_SERVER=127.0.0.1:9223",
                                     "WEBKIT_INSPECTOR_PIPE",
                                     "WEBKIT_DISABLE_COMPOSITING_MODE=1",
                                     "MY_WEBKIT_INSPECTOR_SERVER=x",
                                     nullptr};
  // Vector equality also compares order, so these follow the environment's order.
  const std::vector<std::string> all = {"WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_SERVER",
                                        "WEBKIT_INSPECTOR_PIPE"};
  struct Case {
    const char* name;
    StartOptions options;
    std::vector<std::string> removed;
  };
  const Case cases[] = {
      {"normal start", {}, all},
      {"automation", {.automation = true}, {}},
      {"development server", {.dev_server = true}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inspector_variables_to_remove(c.options, environment), c.removed);
  }
  // Default options remove variables, so the empty result here comes from the null environment.
  EXPECT_TRUE(inspector_variables_to_remove({}, nullptr).empty());
}

}  // namespace
}  // namespace quon::app
