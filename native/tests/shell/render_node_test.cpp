/*
 * Fills scratch folders with named entries and checks whether has_render_node finds a render node
 * among them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "testing/temp_dir.hpp"

namespace quon::app {
namespace {

using quon::testing::TempDir;

// The engine is told to paint on the processor only where no render node is listed.
TEST(RenderNode, FoundOnlyAmongTheRenderDevices) {
  struct Case {
    const char* name;
    std::vector<std::string> devices;
    bool found;
  };
  // Any number after renderD will do, but "render" alone is not enough.
  const Case cases[] = {
      {"no devices", {}, false},
      {"display card only", {"card0"}, false},
      {"card and render node", {"card0", "renderD128"}, true},
      {"second render node", {"card1", "renderD129"}, true},
      {"other entries", {"by-path", "render"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    // These are ordinary one-byte files, so the answer has to come from the names, not the file
    // type.
    for (const auto& device : c.devices) std::ofstream(folder / device).put('\0');
    EXPECT_EQ(has_render_node(folder.path()), c.found);
  }
  TempDir root;
  // A folder that does not exist counts as having no render node.
  EXPECT_FALSE(has_render_node(root / "absent"));
}

}  // namespace
}  // namespace quon::app
