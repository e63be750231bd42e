/*
 * Tests the register of event listeners and the messages sent to them. listen stores a listener
 * under an event and the window that owns it and returns an id; reached_by selects the listeners
 * for an emission; unlisten and forget_window remove them again. The owning window and the target
 * a listener asks for are separate things, and the tests keep them apart. event_message then
 * builds the JSON that a selected handler receives.
 */
#include "framework/event_bus.hpp"

#include <gtest/gtest.h>

#include "json/text_reader.hpp"

namespace quon::framework {
namespace {

// Reduces listeners to their handler numbers in the order returned, so a test compares selection
// and order at once.
std::vector<std::uint32_t> handlers(const std::vector<EventListener>& ls) {
  std::vector<std::uint32_t> out;
  for (const auto& l : ls) out.push_back(l.handler);
  return out;
}

// An emission without a target reaches all listeners of the event, even 12, which asked for
// "other". One aimed at "main" reaches 10, which has no target, and 11, but not 12, although main
// owns all three. Event names match whole, so the -state listener stays out.
TEST(EventBus, EmissionsReachListenersByEventAndTarget) {
  EventBus bus;
  bus.listen("revision-signal", "main", 10, std::nullopt);
  bus.listen("revision-signal", "main", 11, std::string("main"));
  bus.listen("revision-signal", "main", 12, std::string("other"));
  bus.listen("revision-signal-state", "main", 13, std::nullopt);
  EXPECT_EQ(handlers(bus.reached_by("revision-signal", std::nullopt)), (std::vector<std::uint32_t>{10, 11, 12}));
  EXPECT_EQ(handlers(bus.reached_by("revision-signal", "main")), (std::vector<std::uint32_t>{10, 11}));
  EXPECT_EQ(handlers(bus.reached_by("revision-signal-state", "main")), (std::vector<std::uint32_t>{13}));
  EXPECT_TRUE(bus.reached_by("nobody", std::nullopt).empty());
}

// The id alone is not enough: the right id under the wrong event removes nothing. A second removal
// returns false and leaves other listeners alone.
TEST(EventBus, UnlistenNeedsTheEventAndItsId) {
  EventBus bus;
  auto a = bus.listen("a", "main", 1, std::nullopt);
  auto b = bus.listen("b", "main", 2, std::nullopt);
  EXPECT_NE(a, b);
  EXPECT_FALSE(bus.unlisten("b", a));
  EXPECT_TRUE(bus.unlisten("a", a));
  EXPECT_FALSE(bus.unlisten("a", a));
  EXPECT_TRUE(bus.reached_by("a", std::nullopt).empty());
  EXPECT_EQ(bus.reached_by("b", std::nullopt).size(), 1u);
}

// Removal goes by the owning window, the second argument of listen. Both listeners have no target,
// yet only the one owned by main disappears.
TEST(EventBus, AReloadedPageLosesItsListeners) {
  EventBus bus;
  bus.listen("a", "main", 1, std::nullopt);
  bus.listen("a", "other", 2, std::nullopt);
  bus.forget_window("main");
  EXPECT_EQ(handlers(bus.reached_by("a", std::nullopt)), (std::vector<std::uint32_t>{2}));
}

TEST(EventNames, AllowedCharacters) {
  const std::pair<std::string_view, bool> cases[] = {
      {"revision-signal", true}, {"quon://focus", true}, {"a_b/c:d-1", true}, {"", false},
      {"has space", false},      {"semi;colon", false},  {"引号", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(valid_event_name(name), ok) << name;
}

// The payload is JSON text and is embedded as a value, not as a string; an empty payload becomes
// null so that the message still parses. The event name is escaped, as the name with a quote
// shows.
TEST(EventMessage, CarriesEventIdAndPayload) {
  auto parsed = json::parse_json(event_message("revision-signal", 7, "{\"rev\":3}"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["event"], "revision-signal");
  EXPECT_EQ((*parsed)["id"], 7);
  EXPECT_EQ((*parsed)["payload"]["rev"], 3);
  EXPECT_TRUE((*json::parse_json(event_message("quon://blur", 1, "")))["payload"].is_null());
  EXPECT_EQ((*json::parse_json(event_message("q\"uote", 1, "null")))["event"], "q\"uote");
}

}  // namespace
}  // namespace quon::framework
