/*
 * Answers the page's calls to the framework's built-in modules. A module's invoke returns true
 * once it has taken a command, even if the answer is an error, and false for a command it does not
 * know, which it leaves unanswered for its caller. Arguments are read by name and type through arg
 * or with_args, the work is done on the App, its windows or the path helpers, and the result goes
 * out through reply or the call's responder. The modules keep no state between calls except a
 * fixed name.
 */
#include "framework/plugins/core_plugins.hpp"

#include <unistd.h>

#include <functional>

#include "framework/plugins/path_commands.hpp"
#include "framework/plugins/plugin_support.hpp"

namespace quon::framework::plugins {

namespace {

using json::Json;

Json position_json(Position p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(Size s) { return Json{{"width", s.width}, {"height", s.height}}; }
// Null appears at two levels: an absent monitor makes the whole answer null, while a monitor
// without a name keeps its object and has null for name only.
Json monitor_json(const std::optional<MonitorInfo>& m) {
  if (!m) return nullptr;
  return Json{{"name", m->name ? Json(*m->name) : Json(nullptr)},
              {"size", size_json(m->size)},
              {"position", position_json(m->position)},
              {"scaleFactor", m->scale_factor}};
}

// Works in three stages: commands that need no window, then the lookup of the window, then the
// command on that window. An unknown command is recognised only in the last stage, so together
// with a label that matches no window it is answered with "window not found" and not returned as
// unhandled.
class WindowModule : public Plugin {
 public:
  std::string_view name() const override { return "window"; }

  bool invoke(App& app, std::string_view command, Invocation& call) override {
    using StateQuery = std::function<Json(const WindowState&)>;
    // Read-only queries share one table from command name to a function over the window's state,
    // so a new getter needs one entry and no further branch. The table is built on first use and
    // kept for later calls.
    static const std::map<std::string_view, StateQuery> kQueries = {
        {"is_visible", [](const WindowState& s) { return Json(s.visible); }},
        {"is_focused", [](const WindowState& s) { return Json(s.focused); }},
        {"is_maximized", [](const WindowState& s) { return Json(s.maximized); }},
        {"is_minimized", [](const WindowState& s) { return Json(s.minimized); }},
        {"is_fullscreen", [](const WindowState& s) { return Json(s.fullscreen); }},
        {"is_decorated", [](const WindowState& s) { return Json(s.decorated); }},
        {"is_resizable", [](const WindowState& s) { return Json(s.resizable); }},
        {"is_maximizable", [](const WindowState& s) { return Json(s.maximizable); }},
        {"is_minimizable", [](const WindowState& s) { return Json(s.minimizable); }},
        {"is_closable", [](const WindowState& s) { return Json(s.closable); }},
        {"is_always_on_top", [](const WindowState& s) { return Json(s.always_on_top); }},
        {"is_enabled", [](const WindowState& s) { return Json(s.enabled); }},
        {"title", [](const WindowState& s) { return Json(s.title); }},
        {"scale_factor", [](const WindowState& s) { return Json(s.scale_factor); }},
        {"theme", [](const WindowState& s) { return s.theme ? Json(*s.theme) : Json(nullptr); }},
        {"inner_position", [](const WindowState& s) { return position_json(s.inner_position); }},
        {"outer_position", [](const WindowState& s) { return position_json(s.outer_position); }},
        {"inner_size", [](const WindowState& s) { return size_json(s.inner_size); }},
        {"outer_size", [](const WindowState& s) { return size_json(s.outer_size); }},
    };
    if (command == "get_all_windows") {
      reply(call, Json(app.window_labels()));
      return true;
    }
    if (command == "activity_name" || command == "scene_identifier") return false;  // mobile only
    // The result has two layers: the outer one holds an error if the argument could not be read,
    // the inner one is empty if no label was given. In the second case the window that made the
    // call is used.
    auto label = arg<std::optional<std::string>>(call, "label");
    if (!label) {
      call.responder.reject_text(label.error());
      return true;
    }
    auto window = app.window(label->value_or(call.window_label));
    if (!window) {
      call.responder.reject_text("window not found");
      return true;
    }
    if (auto q = kQueries.find(command); q != kQueries.end()) {
      reply(call, q->second(window->state()));
    } else if (command == "show") {
      auto shown = window->show();
      // The two arms of the conditional need a common type, so success is spelled out as an
      // expected that holds JSON null.
      reply(call, shown ? std::expected<Json, std::string>(nullptr) : std::unexpected(shown.error()));
    } else if (command == "internal_toggle_maximize") {
      window->toggle_maximize();
      reply(call, nullptr);
    } else if (command == "current_monitor") {
      reply(call, monitor_json(window->current_monitor()));
    } else if (command == "primary_monitor") {
      reply(call, monitor_json(window->primary_monitor()));
    } else if (command == "available_monitors") {
      // Starts from an explicit array, so that having no monitors gives an empty list.
      Json list = Json::array();
      for (const auto& m : window->monitors()) list.push_back(monitor_json(m));
      reply(call, list);
    } else if (command == "monitor_from_point") {
      with_args<Json, Json>(call, {"x", "y"}, [&](Json x, Json y) {
        if (!x.is_number() || !y.is_number()) return call.responder.reject_text("x and y must be numbers");
        // The cast drops the fraction: 10.7 becomes 10 and -0.5 becomes 0.
        Position point{static_cast<std::int32_t>(x.get<double>()), static_cast<std::int32_t>(y.get<double>())};
        reply(call, monitor_json(window->monitor_at(point)));
      });
    } else if (command == "cursor_position") {
      auto p = window->cursor_position();
      if (p) {
        reply(call, position_json(*p));
      } else {
        call.responder.reject_text("no pointer device");
      }
    } else {
      return false;
    }
    return true;
  }
};

// Checks the event name in each command before the event registry or emit is reached. target_label
// turns the page's target into an optional label, where empty means no restriction. Payloads are
// turned into compact JSON text here, and a missing payload becomes null.
class EventModule : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  bool invoke(App& app, std::string_view command, Invocation& call) override {
    if (command == "listen") {
      with_args<std::string, std::optional<Json>, std::uint32_t>(
          call, {"event", "target", "handler"},
          [&](std::string event, std::optional<Json> target, std::uint32_t handler) {
            if (!valid_event_name(event)) return call.responder.reject_text(invalid_name(event));
            // An absent target is handled like null, which target_label maps to no label.
            auto label = target_label(target.value_or(nullptr));
            if (!label) return call.responder.reject_text(label.error());
            reply(call, Json(app.events().listen(event, call.window_label, handler, *label)));
          });
    } else if (command == "unlisten") {
      with_args<std::string, std::uint32_t>(call, {"event", "eventId"}, [&](std::string event, std::uint32_t id) {
        if (!valid_event_name(event)) return call.responder.reject_text(invalid_name(event));
        app.events().unlisten(event, id);
        reply(call, nullptr);
      });
    } else if (command == "emit") {
      with_args<std::string, std::optional<Json>>(call, {"event", "payload"},
                                                  [&](std::string event, std::optional<Json> payload) {
                                                    if (!valid_event_name(event))
                                                      return call.responder.reject_text(invalid_name(event));
                                                    app.emit(event, json::dump_compact(payload.value_or(nullptr)));
                                                    reply(call, nullptr);
                                                  });
    } else if (command == "emit_to") {
      with_args<Json, std::string, std::optional<Json>>(
          call, {"target", "event", "payload"}, [&](Json target, std::string event, std::optional<Json> payload) {
            if (!valid_event_name(event)) return call.responder.reject_text(invalid_name(event));
            auto label = target_label(target);
            if (!label) return call.responder.reject_text(label.error());
            app.emit(event, json::dump_compact(payload.value_or(nullptr)), *label);
            reply(call, nullptr);
          });
    } else {
      return false;
    }
    return true;
  }

 private:
  static std::string invalid_name(const std::string& event) {
    return "invalid event name `" + event + "`: only letters, digits, '-', '/', ':' and '_' are allowed";
  }

  // {kind: "Any"} reaches every emission; the window kinds name one label; a plain label text too.
  static std::expected<std::optional<std::string>, std::string> target_label(const Json& target) {
    // The result has three outcomes: an error for a malformed target, an empty optional for no
    // restriction, and a value for one label. So "main" and {kind: "Window", label: "main"} both
    // give main, while {kind: "Window"} alone is an error.
    if (target.is_null()) return std::nullopt;
    if (target.is_string()) return std::optional<std::string>(target.get<std::string>());
    if (!target.is_object() || !target.contains("kind") || !target["kind"].is_string()) {
      return std::unexpected(std::string("invalid event target"));
    }
    auto kind = target["kind"].get<std::string>();
    // Decided before the label is looked at, so a label sent along with Any is ignored. Other
    // kinds are not told apart: the label alone counts, and kind only appears in the error text.
    if (kind == "Any") return std::nullopt;
    if (target.contains("label") && target["label"].is_string()) {
      return std::optional<std::string>(target["label"].get<std::string>());
    }
    return std::unexpected("invalid event target of kind " + kind);
  }
};

class PathModule : public Plugin {
 public:
  std::string_view name() const override { return "path"; }

  bool invoke(App& app, std::string_view command, Invocation& call) override {
    // Accepts a plain string as well as a text-or-error result, since a string converts to the
    // expected type. The handlers below capture this local by reference, so they must run before
    // invoke returns.
    auto text_result = [&](const std::expected<std::string, std::string>& r) {
      reply(call, r ? std::expected<Json, std::string>(Json(*r)) : std::unexpected(r.error()));
    };
    if (command == "resolve_directory") {
      with_args<Json, std::optional<std::string>>(
          call, {"directory", "path"}, [&](Json directory, std::optional<std::string> path) {
            auto base = base_directory_from(directory);
            if (!base) return call.responder.reject_text("unknown base directory " + json::dump_compact(directory));
            const auto& paths = app.handle().path();
            // An unknown config folder does not end the lookup here: the file path then becomes
            // /nonexistent/user-dirs.dirs and resolve_directory is still asked.
            auto user_dirs = paths.config_dir().value_or("/nonexistent") / "user-dirs.dirs";
            auto dir = plugins::resolve_directory(paths, *base, user_dirs);
            if (!dir) return call.responder.reject_text(dir.error());
            // An absent or empty path answers with the folder itself, without a join.
            text_result(path && !path->empty() ? join_paths({dir->string(), *path}) : dir->string());
          });
    } else if (command == "resolve") {
      with_args<std::vector<std::string>>(call, {"paths"}, [&](std::vector<std::string> parts) {
        std::error_code ec;
        // The error_code form does not throw if the working directory has been removed; the root
        // folder then takes its place.
        auto cwd = std::filesystem::current_path(ec);
        std::filesystem::path out = ec ? std::filesystem::path("/") : cwd;
        // From /home/u the parts "a" and "../b" build /home/u/a/../b; the dots are left for
        // normalize_path. With "a" and "/etc" the result is /etc.
        for (const auto& p : parts) out /= p;  // an absolute part starts over
        text_result(normalize_path(out.string()));
      });
    } else if (command == "normalize") {
      with_args<std::string>(call, {"path"}, [&](std::string p) { text_result(normalize_path(p)); });
    } else if (command == "join") {
      with_args<std::vector<std::string>>(call, {"paths"},
                                          [&](std::vector<std::string> p) { text_result(join_paths(p)); });
    } else if (command == "dirname") {
      with_args<std::string>(call, {"path"}, [&](std::string p) { text_result(dirname_of(p)); });
    } else if (command == "extname") {
      with_args<std::string>(call, {"path"}, [&](std::string p) { text_result(extname_of(p)); });
    } else if (command == "basename") {
      with_args<std::string, std::optional<std::string>>(
          call, {"path", "ext"}, [&](std::string p, std::optional<std::string> ext) {
            // The view points into ext, which lives until the handler ends; an absent ext is
            // passed on as an empty optional.
            text_result(basename_of(p, ext ? std::optional<std::string_view>(*ext) : std::nullopt));
          });
    } else if (command == "is_absolute") {
      // Only the first byte counts, so an empty path is not absolute.
      with_args<std::string>(call, {"path"}, [&](std::string p) { reply(call, Json(p.starts_with('/'))); });
    } else {
      return false;
    }
    return true;
  }
};

// Every command is answered at once from the application's context or a constant, without reading
// arguments.
class AppModule : public Plugin {
 public:
  std::string_view name() const override { return "app"; }

  bool invoke(App& app, std::string_view command, Invocation& call) override {
    const auto& context = app.context();
    if (command == "version") {
      reply(call, Json(context.package.version.text()));
    } else if (command == "name") {
      reply(call, Json(context.package.name));
    } else if (command == "identifier") {
      reply(call, Json(context.config.identifier));
    } else if (command == "framework_version") {
      reply(call, Json(std::string(kFrameworkVersion)));
    } else if (command == "bundle_type") {
      reply(call, nullptr);  // not known for a program built from source
    } else if (command == "supports_multiple_windows") {
      reply(call, Json(true));
    } else {
      return false;
    }
    return true;
  }
};

// Closes an entry of the app's resource table by the number the page sends. An error from close is
// handed to reply as text, and success is JSON null.
class ResourcesModule : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }

  bool invoke(App& app, std::string_view command, Invocation& call) override {
    if (command != "close") return false;
    with_args<std::uint32_t>(call, {"rid"}, [&](std::uint32_t rid) {
      auto closed = app.resources().close(rid);
      reply(call, closed ? std::expected<Json, std::string>(nullptr) : std::unexpected(closed.error()));
    });
    return true;
  }
};

// Modules this platform does not offer: every command answers "not supported on this platform".
class UnavailableModule : public Plugin {
 public:
  // The name is kept as a view and not copied, so its text must outlive the module; core_plugins
  // passes string literals, which last for the whole run. invoke is not overridden, so the base
  // class gives the answer.
  explicit UnavailableModule(std::string_view name) : name_(name) {}
  std::string_view name() const override { return name_; }

 private:
  std::string_view name_;
};

}  // namespace

// Each call builds a new set and passes its ownership to the caller. The modules are listed in
// order of their names.
std::vector<std::unique_ptr<Plugin>> core_plugins() {
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(std::make_unique<AppModule>());
  out.push_back(std::make_unique<EventModule>());
  out.push_back(std::make_unique<UnavailableModule>("image"));
  out.push_back(std::make_unique<UnavailableModule>("menu"));
  out.push_back(std::make_unique<PathModule>());
  out.push_back(std::make_unique<ResourcesModule>());
  out.push_back(std::make_unique<UnavailableModule>("tray"));
  out.push_back(std::make_unique<UnavailableModule>("webview"));
  out.push_back(std::make_unique<WindowModule>());
  return out;
}

}  // namespace quon::framework::plugins
