#pragma once

// What a window toolkit gives the framework. Everything the toolkit needs of the application
// comes back through WindowHost; the toolkit knows nothing of commands or plug-ins.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_context.hpp"
#include "framework/invocation.hpp"
#include "framework/window.hpp"

namespace quon::framework {

enum class PageLoadKind { started, finished };

struct PageLoadPayload {
  std::string url;
  PageLoadKind kind = PageLoadKind::started;
};

struct AssetResponse {
  int status = 200;
  std::string mime_type;
  std::string body;
  std::optional<std::string> csp;
};

enum class NavigationVerdict { allow, open_externally, refuse };

// What asks a window to go somewhere: the page itself (the program's load of it, a reload, its
// scripts), a link the user followed in it (with any button, also the context menu's "Open
// Link"), or a new window (a link's target, window.open, "Open Link in New Window").
enum class NavigationCause { page, link, new_window };

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // The start-up scripts injected into every page, in order.
  virtual const std::vector<std::string>& init_scripts() const = 0;
  virtual AssetResponse serve_asset(const std::string& path) = 0;
  // One message from a page; reply is called exactly once, from any thread.
  virtual void on_message(Window& window, const std::string& page_url, const std::string& message,
                          std::function<void(Answer)> reply) = 0;
  virtual void on_page_load(Window& window, const PageLoadPayload& payload) = 0;
  virtual void on_focus(Window& window, bool focused) = 0;
  virtual void on_closed(Window& window) = 0;
  // Where a page may go: navigations and new-window requests.
  virtual NavigationVerdict on_navigation(Window& window, const std::string& url, NavigationCause cause) = 0;
  virtual void open_externally(const std::string& url) = 0;
};

struct BackendOptions {
  bool automation = false;  // let a WebDriver session drive the windows
  bool developer_tools = false;
  // Off: scrolling boxes paint with the page instead of in layers of their own, which the engine
  // composites on another thread. Where that compositing runs in software it costs more than it saves.
  bool composited_scrolling = true;
};

struct MessageDialogOptions {
  std::string title;
  std::string message;
  std::string kind;  // "info", "warning", "error"
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

struct FileDialogOptions {
  bool save = false;
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::optional<std::string> default_path;
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The origin the app's own pages are served from, e.g. "quon://localhost".
  virtual std::string page_origin() const = 0;
  // The start-up script that gives every page the IPC bridge.
  virtual std::string bridge_script() const = 0;
  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowConfig& config,
                                                                            WindowHost& host) = 0;
  // Runs fn on the event-loop thread (at once when already on it is not promised).
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_loop_thread() const = 0;
  // Calls ready once the loop runs, then runs until quit().
  virtual void run(std::function<void()> ready) = 0;
  virtual void quit() = 0;

  // Desktop services for the plug-ins. Callbacks run on the event-loop thread.
  virtual std::expected<void, std::string> open_uri(const std::string& uri) = 0;
  virtual void notify(const std::string& title, const std::string& body,
                      std::function<void(std::expected<void, std::string>)> done) = 0;
  virtual void message_dialog(const MessageDialogOptions& options, std::function<void(bool)> done) = 0;
  virtual void file_dialog(const FileDialogOptions& options,
                           std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
};

// The toolkit of this platform; fails when there is no display to open.
std::expected<std::unique_ptr<Backend>, std::string> make_backend(const BackendOptions& options);

}  // namespace quon::framework
