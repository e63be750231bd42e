#pragma once

// The application: built once from its context with hooks, plug-ins and one command handler,
// then run on the window toolkit's event loop until the last window closes.

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_context.hpp"
#include "framework/app_handle.hpp"
#include "framework/backend.hpp"
#include "framework/event_bus.hpp"
#include "framework/invocation.hpp"
#include "framework/resource_table.hpp"

namespace quon::framework {

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual std::expected<void, std::string> initialize(App& app, const json::Json& config) {
    (void)app;
    (void)config;
    return {};
  }
  // Takes a call of "plugin:{name}|{command}" (the capability already passed) and answers it,
  // now or later; false when the command is not one of the plug-in's.
  virtual bool invoke(App& app, std::string_view command, Invocation& call) {
    (void)app;
    (void)command;
    (void)call;
    return false;
  }
};

using PageLoadHook = std::function<void(Window&, const PageLoadPayload&)>;
// A line a local page hands the bridge for the program's diagnostic trace.
using PageTraceHook = std::function<void(std::string_view line)>;
using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using CommandHandler = std::function<bool(Invocation&)>;

struct RunOptions {
  BackendOptions backend;
  bool dev_server = false;  // load the configured development server instead of the embedded page
};

class App : public WindowHost {
 public:
  ~App() override;

  AppHandle handle() const { return handle_; }
  const AppContext& context() const { return context_; }
  Backend& backend() { return *backend_; }
  ResourceTable& resources() { return resources_; }
  EventBus& events() { return events_; }

  // Any thread. Null when no window has that label (or it closed).
  std::shared_ptr<Window> window(std::string_view label) const;
  std::vector<std::string> window_labels() const;

  // Event-loop thread: initializes the plug-in at once; on failure it is not kept.
  std::expected<void, std::string> register_plugin(std::unique_ptr<Plugin> plugin);

  // Any thread. Every listener of the event (or those reached by the target window).
  void emit(std::string_view event, std::string payload_json, std::optional<std::string> target = std::nullopt);
  // Any thread: calls a page callback (channels, dialogs answered later).
  void run_callback(const std::string& window_label, std::uint32_t callback, std::string json);

  // Ends the event loop; run() answers the code. restart() starts the program again afterwards.
  void exit(int code);
  void restart();

  // Runs the event loop: creates the configured windows, calls the setup hook, loads the pages.
  // Answers the exit code, or the fatal setup error.
  std::expected<int, std::string> run();

  // Whether a page at this address counts as the app's own (local) page.
  bool is_local_url(std::string_view url) const;
  std::string start_url(const WindowConfig& window) const;

  // WindowHost
  const std::vector<std::string>& init_scripts() const override { return init_scripts_; }
  AssetResponse serve_asset(const std::string& path) override;
  void on_message(Window& window, const std::string& page_url, const std::string& message,
                  std::function<void(Answer)> reply) override;
  void on_page_load(Window& window, const PageLoadPayload& payload) override;
  void on_focus(Window& window, bool focused) override;
  void on_closed(Window& window) override;
  NavigationVerdict on_navigation(Window& window, const std::string& url, NavigationCause cause) override;
  void open_externally(const std::string& url) override;

  // Dispatches one invocation: "plugin:" keys through the capability and the plug-in, the
  // rest through the grant of application commands to the command handler.
  void dispatch(Invocation invocation, bool local_page);

 private:
  friend class Builder;
  App(AppContext context, std::unique_ptr<Backend> backend, RunOptions options);

  struct EventForwarder;

  AppContext context_;
  std::unique_ptr<Backend> backend_;
  RunOptions options_;
  AppHandle handle_;
  std::shared_ptr<EventForwarder> forwarder_;
  std::vector<std::string> init_scripts_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  PageLoadHook page_load_;
  PageTraceHook page_trace_;
  SetupHook setup_;
  CommandHandler command_handler_;
  EventBus events_;
  ResourceTable resources_;
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  int exit_code_ = 0;
  bool restart_ = false;
  std::optional<std::string> fatal_;
};

class Builder {
 public:
  Builder& on_page_load(PageLoadHook hook);
  // Without one, the lines pages hand in are dropped.
  Builder& on_page_trace(PageTraceHook hook);
  Builder& setup(SetupHook hook);
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& invoke_handler(CommandHandler handler);
  Builder& options(RunOptions options);
  // Another toolkit than this platform's (tests run the application on a fake one).
  Builder& backend(std::unique_ptr<Backend> backend);

  // Registers the core plug-ins, then initializes the program's plug-ins in registration
  // order, each completely before the next; the first failure fails the build.
  std::expected<std::unique_ptr<App>, std::string> build(AppContext context);

 private:
  PageLoadHook page_load_;
  PageTraceHook page_trace_;
  SetupHook setup_;
  CommandHandler command_handler_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  RunOptions options_;
  std::unique_ptr<Backend> backend_;
};

}  // namespace quon::framework
