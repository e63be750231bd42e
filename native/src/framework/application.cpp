/*
 * Builds and runs the application: its windows, plug-ins, page assets and the messages its pages
 * send. Builder collects hooks and plug-ins and hands them to a new App; run then creates the
 * windows, runs setup and loads the pages. A page's command goes through on_message to dispatch,
 * which checks the capability before the command handler or a plug-in sees it. Callbacks into a
 * window are posted to the backend, and commands' tasks reach the App through a forwarder that is
 * cut off when the App ends. windows_mutex_ guards the window map.
 */
#include "framework/application.hpp"

#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "framework/command.hpp"
#include "framework/csp.hpp"
#include "framework/external_url.hpp"
#include "framework/plugins/core_plugins.hpp"
#include "framework/relaunch.hpp"
#include "json/text_reader.hpp"

namespace quon::framework {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

std::optional<std::string> origin_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  auto path_start = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, path_start));
}

bool has_origin(std::string_view url, std::string_view origin) {
  if (!url.starts_with(origin)) return false;
  auto rest = url.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// {"cmd": name, "args": object} or {"cmd": name, "bytes": [0..255, ...]}.
std::expected<std::pair<std::string, InvokeBody>, std::string> parse_message(std::optional<json::Json> parsed) {
  if (!parsed) return std::unexpected("invalid IPC message");
  auto cmd = parsed->find("cmd");
  if (cmd == parsed->end() || !cmd->is_string()) return std::unexpected("invalid IPC message: no command");
  if (auto bytes = parsed->find("bytes"); bytes != parsed->end()) {
    if (!bytes->is_array()) return std::unexpected("invalid IPC message: bytes");
    std::vector<std::uint8_t> raw;
    raw.reserve(bytes->size());
    for (const auto& b : *bytes) {
      // The range is checked before the cast, which would turn 256 into 0.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::unexpected("invalid IPC message: bytes");
      raw.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    return std::pair<std::string, InvokeBody>{cmd->get<std::string>(), std::move(raw)};
  }
  json::Json args = json::Json::object();
  // Missing and null args both become an empty object, so handlers needn't tell them apart.
  if (auto a = parsed->find("args"); a != parsed->end() && !a->is_null()) args = std::move(*a);
  return std::pair<std::string, InvokeBody>{cmd->get<std::string>(), std::move(args)};
}

// {"trace": line}: a page's part of the diagnostic trace, not a command.
const json::Json* trace_line(const std::optional<json::Json>& message) {
  if (!message) return nullptr;
  auto trace = message->find("trace");
  return trace == message->end() ? nullptr : &*trace;
}

}  // namespace

// Events from commands' tasks reach the application only while it exists.
struct App::EventForwarder : EventSink {
  std::mutex mutex;
  App* app = nullptr;
  void emit(std::string_view event, std::string payload_json) override {
    // Held during the whole call, so the App's destructor waits for an emit in progress before the
    // App goes away.
    std::lock_guard lock(mutex);
    if (app) app->emit(event, std::move(payload_json));
  }
};

App::App(AppContext context, std::unique_ptr<Backend> backend, RunOptions options)
    : context_(std::move(context)),
      backend_(std::move(backend)),
      options_(options),
      handle_(nullptr),
      forwarder_(std::make_shared<EventForwarder>()) {
  forwarder_->app = this;
  auto env = Environment::process();
  auto paths = PathResolver::from_environment(context_.config.identifier, env);
  // The handle needs the environment and paths, so it starts out null in the initialiser list and
  // is replaced here. It shares the forwarder, not the App, so copies held by tasks can outlive
  // the App.
  handle_ = AppHandle(std::make_shared<AppHandle::Parts>(
      AppHandle::Parts{AppInfo{context_.package.name, context_.package.version.text(), context_.config.identifier},
                       std::move(env), std::move(paths), std::make_shared<Runtime>(), forwarder_}));
  init_scripts_.push_back(backend_->bridge_script());
}

App::~App() {
  // Once this is done, emits through surviving handles find a null app and are dropped.
  std::lock_guard lock(forwarder_->mutex);
  forwarder_->app = nullptr;
}

std::shared_ptr<Window> App::window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> App::window_labels() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> out;
  for (const auto& [label, _] : windows_) out.push_back(label);
  return out;
}

std::expected<void, std::string> App::register_plugin(std::unique_ptr<Plugin> plugin) {
  json::Json config;
  if (auto it = context_.config.plugins.find(std::string(plugin->name())); it != context_.config.plugins.end()) {
    config = it->second;
  }
  // Initialised before it joins the list, so a plug-in that fails is destroyed and never receives
  // a command.
  if (auto ok = plugin->initialize(*this, config); !ok) return ok;
  plugins_.push_back(std::move(plugin));
  return {};
}

void App::emit(std::string_view event, std::string payload_json, std::optional<std::string> target) {
  auto listeners = events_.reached_by(event, target ? std::optional<std::string_view>(*target) : std::nullopt);
  // Each listener gets its own message because the text carries the listener's id.
  for (const auto& l : listeners) run_callback(l.window_label, l.handler, event_message(event, l.id, payload_json));
}

void App::run_callback(const std::string& window_label, std::uint32_t callback, std::string json) {
  backend_->post([this, window_label, callback, json = std::move(json)] {
    // Looked up when the posted task runs, not when it was posted, so a window closed in between
    // is skipped.
    if (auto w = window(window_label)) w->run_callback(callback, json);
  });
}

void App::exit(int code) {
  backend_->post([this, code] {
    // Set before quit, since run reads it once the backend's loop has ended.
    exit_code_ = code;
    backend_->quit();
  });
}

void App::restart() {
  backend_->post([this] {
    restart_ = true;
    backend_->quit();
  });
}

bool App::is_local_url(std::string_view url) const {
  if (has_origin(url, backend_->page_origin())) return true;
  // The configured development address counts as local only in dev-server mode.
  if (options_.dev_server) {
    if (auto dev = origin_of(context_.config.dev_url)) return has_origin(url, *dev);
  }
  return false;
}

std::string App::start_url(const WindowConfig& window) const {
  if (options_.dev_server && !context_.config.dev_url.empty()) return context_.config.dev_url;
  std::string path = window.url;
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  return backend_->page_origin() + path;
}

std::expected<int, std::string> App::run() {
  backend_->run([this] {
    // All configured windows exist before setup runs, and their pages load only after it has
    // succeeded. Setup can therefore look up any of them, and none of these pages can send a
    // command before setup is done.
    for (const auto& config : context_.config.windows) {
      auto created = backend_->create_window(config, *this);
      if (!created) {
        fatal_ = "failed to create window " + config.label + ": " + created.error();
        backend_->quit();
        return;
      }
      // Released at the end of each turn and so before setup_ runs, because window() takes the
      // same non-recursive mutex.
      std::lock_guard lock(windows_mutex_);
      windows_.emplace(config.label, std::move(*created));
    }
    if (setup_) {
      if (auto ok = setup_(*this); !ok) {
        fatal_ = "Failed to setup app: " + ok.error();
        backend_->quit();
        return;
      }
    }
    for (const auto& config : context_.config.windows) {
      if (auto w = window(config.label)) w->load(start_url(config));
    }
  });
  if (fatal_) return std::unexpected(*fatal_);
  if (restart_) {
    // Replacing the process image discards buffered output, so it is flushed first.
    std::cout.flush();
    std::cerr.flush();
    // The program file by name: after an update was installed, /proc/self/exe still names the
    // replaced image, which would start the old release again.
    if (auto launch = launch_info_of_this_process()) exec_in_place(*launch);
    // A successful exec doesn't return, so getting here means that the launch data or the exec
    // failed.
    return std::unexpected("failed to restart the program");
  }
  return exit_code_;
}

AssetResponse App::serve_asset(const std::string& path) {
  if (!context_.assets) return AssetResponse{404, "text/plain", "no page assets", std::nullopt};
  auto resolved = resolve_asset(*context_.assets, path);
  if (!resolved) return AssetResponse{404, "text/plain", "asset not found", std::nullopt};
  std::string mime(mime_type_for(resolved->path));
  std::string body(resolved->bytes.begin(), resolved->bytes.end());
  if (mime != "text/html") return AssetResponse{200, std::move(mime), std::move(body), std::nullopt};
  // The same nonce goes into the page text and its policy; with two different values the page's
  // styles would not match the policy.
  auto nonce = make_nonce();
  auto hashes = context_.assets->csp_hashes(resolved->path);
  return AssetResponse{200, "text/html", fill_style_nonce(body, nonce),
                       assemble_csp(context_.config.csp, hashes, nonce)};
}

void App::on_message(Window& window, const std::string& page_url, const std::string& message,
                     std::function<void(Answer)> reply) {
  Responder responder(std::move(reply));
  std::optional<json::Json> value;
  // Invalid JSON and values other than objects leave value empty, and parse_message then rejects
  // them. Its member lookups rely on this.
  if (auto read = json::parse_json(message); read && read->is_object()) value = std::move(*read);
  // Tested before the command, so a message with both "trace" and "cmd" is only a trace.
  if (const json::Json* trace = trace_line(value)) {
    if (!trace->is_string() || !is_local_url(page_url)) return responder.reject_text("invalid IPC message: trace");
    if (page_trace_) page_trace_(trace->get_ref<const std::string&>());
    return responder.resolve_json("null");
  }
  auto parsed = parse_message(std::move(value));
  if (!parsed) {
    responder.reject_text(parsed.error());
    return;
  }
  dispatch(
      Invocation{std::move(parsed->first), std::move(parsed->second), handle_, window.label(), std::move(responder)},
      is_local_url(page_url));
}

void App::dispatch(Invocation invocation, bool local_page) {
  // Kept as a copy: the error texts below still need the name after a handler has been given the
  // invocation.
  const std::string key = invocation.command;
  const CallOrigin origin{invocation.window_label, local_page};
  try {
    if (!key.starts_with(kPluginPrefix)) {
      if (auto allowed = check_app_command(context_.capability, key, origin); !allowed) {
        invocation.responder.reject_text(allowed.error());
        return;
      }
      // False from the handler means that it did not take the command, and the rejection is sent
      // here. After true the answer is left to the handler.
      if (!command_handler_ || !command_handler_(invocation)) {
        invocation.responder.reject_text(command_not_found_text(key));
      }
      return;
    }
    if (auto allowed = check_command(context_.capability, key, origin); !allowed) {
      invocation.responder.reject_text(allowed.error());
      return;
    }
    std::string_view rest = std::string_view(key).substr(kPluginPrefix.size());
    // "plugin:fs|read" gives plug-in "fs" and command "read". Without a bar, npos + 1 is 0, so
    // both names are the whole rest.
    auto bar = rest.find('|');
    auto plugin_name = rest.substr(0, bar);
    auto command = rest.substr(bar + 1);
    // The first plug-in of that name decides. build registers the core plug-ins first, so a later
    // one with the same name is never asked.
    for (auto& plugin : plugins_) {
      if (plugin->name() != plugin_name) continue;
      if (!plugin->invoke(*this, command, invocation)) {
        invocation.responder.reject_text("command " + std::string(command) + " of plugin " + std::string(plugin_name) +
                                         " is not supported on this platform");
      }
      return;
    }
    invocation.responder.reject_text("plugin " + std::string(plugin_name) + " not found");
  } catch (const std::exception& e) {
    // An exception thrown by a check, a handler or a plug-in becomes a rejection here instead of
    // passing on to the caller.
    invocation.responder.reject_text(std::string("command ") + key + " failed: " + e.what());
  }
}

void App::on_page_load(Window& window, const PageLoadPayload& payload) {
  // Listeners belong to the page that registered them, so they are dropped when a new load starts;
  // events would otherwise go to callbacks of the page being replaced.
  if (payload.kind == PageLoadKind::started) events_.forget_window(window.label());
  if (page_load_) page_load_(window, payload);
}

void App::on_focus(Window& window, bool focused) {
  emit(focused ? "quon://focus" : "quon://blur", "null", window.label());
}

void App::on_closed(Window& window) {
  bool last = false;
  {
    // The block ends the lock before forget_window and quit are called. last is read under the
    // same lock as the erase, so it describes the map right after it.
    std::lock_guard lock(windows_mutex_);
    windows_.erase(window.label());
    last = windows_.empty();
  }
  events_.forget_window(window.label());
  if (last) backend_->quit();
}

NavigationVerdict App::on_navigation(Window& window, const std::string& url, NavigationCause cause) {
  (void)window;
  // A link never takes the window away from the page, wherever it points.
  if (cause == NavigationCause::page && (is_local_url(url) || url == "about:blank")) return NavigationVerdict::allow;
  // An address not allowed above can be opened only outside the window, and only if the "opener"
  // scope matches it; without such a scope it is refused.
  if (auto scope = context_.capability.global_scopes.find("opener"); scope != context_.capability.global_scopes.end()) {
    if (url_in_scope(scope->second, url)) return NavigationVerdict::open_externally;
  }
  return NavigationVerdict::refuse;
}

void App::open_externally(const std::string& url) {
  if (auto opened = backend_->open_uri(opener_form(url)); !opened) {
    std::cerr << "failed to open " << url << ": " << opened.error() << "\n";
  }
}

Builder& Builder::on_page_load(PageLoadHook hook) {
  page_load_ = std::move(hook);
  return *this;
}
Builder& Builder::on_page_trace(PageTraceHook hook) {
  page_trace_ = std::move(hook);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}
Builder& Builder::options(RunOptions options) {
  options_ = options;
  return *this;
}

Builder& Builder::backend(std::unique_ptr<Backend> backend) {
  backend_ = std::move(backend);
  return *this;
}

std::expected<std::unique_ptr<App>, std::string> Builder::build(AppContext context) {
  std::expected<std::unique_ptr<Backend>, std::string> backend =
      backend_ ? std::move(backend_) : make_backend(options_.backend);
  if (!backend) return std::unexpected(backend.error());
  std::unique_ptr<App> app(new App(std::move(context), std::move(*backend), options_));
  // The hooks are in place before any plug-in is initialised. They are moved out, so a builder
  // serves for one build.
  app->page_load_ = std::move(page_load_);
  app->page_trace_ = std::move(page_trace_);
  app->setup_ = std::move(setup_);
  app->command_handler_ = std::move(command_handler_);
  for (auto& core : plugins::core_plugins()) {
    if (auto ok = app->register_plugin(std::move(core)); !ok) return std::unexpected(ok.error());
  }
  for (auto& plugin : plugins_) {
    std::string name(plugin->name());
    if (auto ok = app->register_plugin(std::move(plugin)); !ok) {
      return std::unexpected("plugin " + name + " failed to initialize: " + ok.error());
    }
  }
  plugins_.clear();
  return app;
}

}  // namespace quon::framework
