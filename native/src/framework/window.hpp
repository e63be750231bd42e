#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quon::framework {

struct Position {
  std::int32_t x = 0, y = 0;
};
struct Size {
  std::uint32_t width = 0, height = 0;
};

struct MonitorInfo {
  std::optional<std::string> name;
  Size size;          // physical pixels
  Position position;  // physical pixels
  double scale_factor = 1.0;
};

// A snapshot of a window, read on the event-loop thread. Positions and sizes are physical pixels.
struct WindowState {
  std::string title;
  bool visible = false, focused = false, maximized = false, minimized = false, fullscreen = false;
  bool decorated = true, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool always_on_top = false, enabled = true;
  Position inner_position, outer_position;
  Size inner_size, outer_size;
  double scale_factor = 1.0;
  std::optional<std::string> theme;  // "light" or "dark" when known
};

// One window and its page, as the toolkit backend gives it.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // From any thread: carried to the event loop. Showing a visible window changes nothing.
  virtual std::expected<void, std::string> show() = 0;
  // The rest run on the event-loop thread.
  virtual WindowState state() const = 0;
  virtual void toggle_maximize() = 0;
  virtual std::optional<MonitorInfo> current_monitor() const = 0;
  virtual std::optional<MonitorInfo> primary_monitor() const = 0;
  virtual std::vector<MonitorInfo> monitors() const = 0;
  virtual std::optional<MonitorInfo> monitor_at(Position point) const = 0;
  virtual std::optional<Position> cursor_position() const = 0;
  // Calls the page's callback with one JSON value.
  virtual void run_callback(std::uint32_t callback, const std::string& json) = 0;
  virtual void load(const std::string& url) = 0;
  virtual std::string current_url() const = 0;
};

}  // namespace quon::framework
