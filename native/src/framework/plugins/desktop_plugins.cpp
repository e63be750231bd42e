/*
 * Answers the page's calls that reach the desktop: opening links and folders, notices, dialogs,
 * logging and ending the program. A plug-in returns false for a command it does not know;
 * otherwise it reads and checks the arguments and then does the work, for the most part through
 * the app's backend. Immediate results go out through reply. Notices and dialogs are answered from
 * a callback that holds its own copy of the responder, so it does not depend on the call still
 * being there.
 */
#include "framework/plugins/desktop_plugins.hpp"

#include <filesystem>
#include <iostream>

#include "framework/external_url.hpp"
#include "framework/plugins/plugin_support.hpp"

namespace quon::framework::plugins {

namespace {

using json::Json;

// Turns a result without a value into one reply can send: success becomes JSON null, an error
// keeps its text.
std::expected<Json, std::string> unit_or(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

// Percent-encodes each byte outside the listed characters as two hex digits: a space (0x20)
// becomes %20, and é in UTF-8 (0xC3 0xA9) becomes %C3%A9. The loop variable has to be unsigned,
// since a negative char would give a negative kHex index and is not a valid argument for isalnum.
std::string file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Refuses in two steps before anything is opened: first a request that names a program, then a
// target outside the fixed scope of shell_may_open.
class ShellPlugin : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }
  bool invoke(App& app, std::string_view command, Invocation& call) override {
    if (command != "open") return false;
    with_args<std::string, std::optional<std::string>>(
        call, {"path", "with"}, [&](std::string target, std::optional<std::string> with) {
          if (with) return call.responder.reject_text("opening with a chosen program is not supported");
          if (!shell_may_open(target)) return call.responder.reject_text("scope not allowed to open " + target);
          reply(call, unit_or(app.backend().open_uri(opener_form(target))));
        });
    return true;
  }
};

// Unlike the shell plug-in, open_url takes its scope from the app's capability; without an entry
// named "opener" there, every URL is refused.
class OpenerPlugin : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  bool invoke(App& app, std::string_view command, Invocation& call) override {
    if (command == "open_url") {
      with_args<std::string, std::optional<std::string>>(
          call, {"url", "with"}, [&](std::string url, std::optional<std::string> with) {
            if (with) return call.responder.reject_text("opening with a chosen program is not supported");
            const auto& scopes = app.context().capability.global_scopes;
            auto scope = scopes.find("opener");
            if (scope == scopes.end() || !url_in_scope(scope->second, url)) {
              return call.responder.reject_text("url " + url + " is outside the opener scope");
            }
            reply(call, unit_or(app.backend().open_uri(opener_form(url))));
          });
    } else if (command == "reveal_item_in_dir") {
      // One text or a list is accepted. List entries that are not text are skipped, and the
      // request is refused here only if no path is left.
      with_args<Json>(call, {"paths"}, [&](Json paths) {
        std::vector<std::string> list;
        if (paths.is_string()) list.push_back(paths.get<std::string>());
        if (paths.is_array()) {
          for (const auto& p : paths) {
            if (p.is_string()) list.push_back(p.get<std::string>());
          }
        }
        if (list.empty()) return call.responder.reject_text("no path to reveal");
        for (const auto& p : list) {
          std::error_code ec;
          std::filesystem::path path(p);
          // With an error_code, exists returns false when the check itself fails, instead of
          // throwing.
          if (!path.is_absolute() || !std::filesystem::exists(path, ec)) {
            return call.responder.reject_text("path " + p + " does not exist");
          }
          if (auto opened = app.backend().open_uri(file_uri(path.parent_path())); !opened) {
            return call.responder.reject_text(opened.error());
          }
        }
        reply(call, nullptr);
      });
    } else {
      return false;
    }
    return true;
  }
};

class NotificationPlugin : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  bool invoke(App& app, std::string_view command, Invocation& call) override {
    // The desktop has no per-application permission: notices are always allowed.
    if (command == "is_permission_granted") {
      reply(call, Json(true));
    } else if (command == "request_permission" || command == "permission_state") {
      reply(call, Json("granted"));
    } else if (command == "check_permissions") {
      reply(call, Json{{"display", "granted"}});
    } else if (command == "notify" || command == "show") {
      with_args<Json>(call, {"options"}, [&](Json options) {
        if (!options.is_object() || !options.contains("title") || !options["title"].is_string()) {
          return call.responder.reject_text("a notification needs a title");
        }
        // A body that is missing or not text becomes empty; only the title is required.
        std::string body =
            options.contains("body") && options["body"].is_string() ? options["body"].get<std::string>() : "";
        // Copies share one channel, so the callback can answer after invoke has returned. If the
        // backend drops the callback without running it, the last copy going away still sends the
        // page an error.
        Responder responder = call.responder;
        app.backend().notify(options["title"].get<std::string>(), body,
                             [responder](std::expected<void, std::string> done) {
                               if (done) {
                                 responder.resolve_json("null");
                               } else {
                                 responder.reject_text(done.error());
                               }
                             });
      });
    } else {
      return false;
    }
    return true;
  }
};

class LogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "log"; }
  bool invoke(App&, std::string_view command, Invocation& call) override {
    if (command != "log") return false;
    with_args<std::uint32_t, std::string, std::optional<std::string>>(
        call, {"level", "message", "location"},
        [&](std::uint32_t level, std::string message, std::optional<std::string> location) {
          std::cerr << log_line(level, message, location.value_or("webview"));
          reply(call, nullptr);
        });
    return true;
  }
};

// Both commands answer before they act, because once the exit or restart is under way there may be
// no chance left to do so. A missing exit code means 0.
class ProcessPlugin : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  bool invoke(App& app, std::string_view command, Invocation& call) override {
    if (command == "exit") {
      with_args<std::optional<std::int32_t>>(call, {"code"}, [&](std::optional<std::int32_t> code) {
        reply(call, nullptr);
        app.exit(code.value_or(0));
      });
    } else if (command == "restart") {
      reply(call, nullptr);
      app.restart();
    } else {
      return false;
    }
    return true;
  }
};

class DialogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  bool invoke(App& app, std::string_view command, Invocation& call) override {
    Responder responder = call.responder;
    if (command == "message") {
      with_args<std::optional<std::string>, std::string, std::optional<std::string>, std::optional<std::string>,
                std::optional<std::string>>(
          call, {"title", "message", "kind", "okButtonLabel", "cancelButtonLabel"},
          [&](std::optional<std::string> title, std::string message, std::optional<std::string> kind,
              std::optional<std::string> ok, std::optional<std::string> cancel) {
            // The values are matched by position, and several are texts, so a swapped pair could
            // still compile. The title falls back to the package name and the kind to "info".
            MessageDialogOptions options{title.value_or(app.context().package.name), std::move(message),
                                         kind.value_or("info"), std::move(ok), std::move(cancel)};
            app.backend().message_dialog(
                options, [responder](bool confirmed) { responder.resolve_json(confirmed ? "true" : "false"); });
          });
    } else if (command == "open" || command == "save") {
      with_args<std::optional<Json>>(call, {"options"}, [&](std::optional<Json> raw) {
        // Missing options count as an empty object, which gives a dialog for opening a single file
        // with an empty title.
        Json o = raw.value_or(Json::object());
        if (!o.is_object()) return call.responder.reject_text("dialog options must be an object");
        FileDialogOptions options;
        options.save = command == "save";
        options.directory = o.value("directory", false);
        options.multiple = o.value("multiple", false);
        options.title = o.value("title", std::string());
        if (o.contains("defaultPath") && o["defaultPath"].is_string())
          options.default_path = o["defaultPath"].get<std::string>();
        if (o.contains("filters") && o["filters"].is_array()) {
          // Entries that are not objects and extensions that are not text are skipped without an
          // error; a filter left with no extensions is still passed on.
          for (const auto& f : o["filters"]) {
            if (!f.is_object()) continue;
            FileDialogOptions::Filter filter{f.value("name", std::string()), {}};
            if (f.contains("extensions") && f["extensions"].is_array()) {
              for (const auto& e : f["extensions"]) {
                if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
              }
            }
            options.filters.push_back(std::move(filter));
          }
        }
        // A save dialog answers with one path even if multiple was requested. The flag is copied
        // into the callback because options ends with this handler.
        bool many = options.multiple && !options.save;
        app.backend().file_dialog(options, [responder, many](std::optional<std::vector<std::string>> chosen) {
          // No choice and an empty list both answer null, so front() below has an element to
          // return.
          if (!chosen || chosen->empty()) return responder.resolve_json("null");
          // With many set, a single chosen file is still sent as a list, ["/a"]; otherwise it is
          // sent as the text "/a".
          responder.resolve_json(json::dump_compact(many ? Json(*chosen) : Json(chosen->front())));
        });
      });
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

// The patterns are fixed here, so the app's capability settings have no effect on what the shell
// plug-in may open.
bool shell_may_open(std::string_view target) {
  static const UrlScope kScope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  return url_in_scope(kScope, target);
}

// Levels count from 1, so 4 reads kLevels[3], WARN; 0 and values above 5 become INFO. Level 4 with
// the message "disk full" from "main" gives "[WARN][main] disk full" and a line end.
std::string log_line(std::uint32_t level, std::string_view message, std::string_view location) {
  static constexpr std::string_view kLevels[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  std::string_view name = level >= 1 && level <= 5 ? kLevels[level - 1] : "INFO";
  std::string line = "[" + std::string(name) + "][" + std::string(location) + "] ";
  for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;  // one line per record
  return line + "\n";
}

std::unique_ptr<Plugin> shell_plugin() { return std::make_unique<ShellPlugin>(); }
std::unique_ptr<Plugin> opener_plugin() { return std::make_unique<OpenerPlugin>(); }
std::unique_ptr<Plugin> notification_plugin() { return std::make_unique<NotificationPlugin>(); }
std::unique_ptr<Plugin> log_plugin() { return std::make_unique<LogPlugin>(); }
std::unique_ptr<Plugin> process_plugin() { return std::make_unique<ProcessPlugin>(); }
std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace quon::framework::plugins
