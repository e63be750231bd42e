/*
 * Assembles the framework's application context from compiled-in constants, with no file or
 * environment read here. The result joins the window, the plug-in settings, the page's permissions
 * and the asset table. build_context in startup.cpp calls app_context on a thread of its own, and
 * run then hands the result to the builder. The window label ties the parts together: the grants
 * name the same label that the window is created with.
 */
#include "app/app_context.hpp"

#include "app/app_identity.hpp"
#include "updater/updater_settings.hpp"

namespace quon::app {

namespace {

// Holds views and an initializer_list, so it owns neither text nor array. That works for the
// static table below, whose backing arrays live as long as it does; an instance filled from
// temporaries would dangle.
struct GrantedPlugin {
  std::string_view plugin;
  std::initializer_list<std::string_view> commands;
};

// The page's allow-list: page_capability makes one entry per command, and a plug-in command
// missing here gets none, even when its plug-in is registered. The vault row takes its name from
// kSecureStoragePlugin because secure_storage_plugin registers under that same constant; a literal
// could drift from it.
const GrantedPlugin kGranted[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "framework_version"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"log", {"log"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "remove_listener", "request_permission", "show"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {kSecureStoragePlugin,
     {"create_client", "execute_procedure", "get_store_record", "initialize", "load_client", "remove_store_record",
      "save", "save_secret", "save_store_record"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "show",
      "theme",
      "title"}},
};

framework::WindowConfig main_window() {
  framework::WindowConfig w;
  // Must stay kMainWindow: page_capability grants to this label, and startup_fallback_show looks
  // the window up by it.
  w.label = std::string(kMainWindow);
  w.title = std::string(kProductName);
  w.url = "index.html";
  w.width = 1280.0;
  w.height = 800.0;
  w.min_width = 960.0;
  w.min_height = 640.0;
  w.visible = false;  // the page shows it once mounted, or the start-up fallback after 3 s
  w.background = framework::Rgba{10, 26, 47, 255};
  return w;
}

}  // namespace

json::OrderedJson updater_settings() { return updater::updater_settings_json(updater::app_updater_settings()); }

framework::Capability page_capability() {
  framework::Capability capability;
  // One grant, bound to the main window's label, is reused for every entry below, so a window with
  // another label is not named by any of them.
  const framework::CommandGrant grant{true, {std::string(kMainWindow)}};
  for (const auto& plugin : kGranted) {
    for (auto command : plugin.commands) {
      // The key joins plug-in and command, so {"dialog", "open"} becomes "plugin:dialog|open".
      capability.allowed.emplace("plugin:" + std::string(plugin.plugin) + "|" + std::string(command),
                                 std::vector<framework::CommandGrant>{grant});
    }
  }
  // Application commands share a single grant instead of a list of names, so a new row in the
  // command router's table needs no entry here.
  capability.app_commands = {grant};
  // The four patterns cover mail, telephone and web addresses; a file: URL, for instance, matches
  // none of them.
  capability.global_scopes.emplace("opener", framework::UrlScope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}});
  return capability;
}

framework::AppContext app_context(const framework::PageAssetTable& assets) {
  framework::AppContext context;
  auto& config = context.config;
  config.product_name = std::string(kProductName);
  config.identifier = std::string(kAppIdentifier);
  config.windows = {main_window()};
  config.csp = std::string(kContentSecurityPolicy);
  config.dev_url = std::string(kDevServerUrl);
  config.page_folder = "../dist";
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  // Dumping and parsing again turns the ordered JSON into the plain Json type that the
  // configuration holds; callers who need the key order use updater_settings directly.
  config.plugins.emplace("updater", json::Json::parse(json::dump_compact(updater_settings())));
  // value() throws if kAppVersion does not parse, and build_context turns that exception into a
  // fatal exit, so a malformed version stops the program at start-up.
  context.package = framework::PackageInfo{std::string(kProductName), framework::parse_version(kAppVersion).value(),
                                           "quon-desktop", "", ""};
  context.capability = page_capability();
  context.assets = std::make_shared<const framework::AssetProvider>(assets);
  return context;
}

}  // namespace quon::app
