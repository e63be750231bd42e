// The WebKitGTK backend: every GTK, GDK and WebKit call of the framework lives in this folder.

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "framework/backend.hpp"
#include "framework/gtk/bridge_script.hpp"
#include "framework/memory.hpp"
#include "framework/notice_markup.hpp"

namespace quon::framework {

namespace {

constexpr const char* kScheme = "quon";
constexpr const char* kOrigin = "quon://localhost";
constexpr const char* kMessageHandler = "quonIpc";
// The script world that alone holds the message handler; only the top frame gets its script.
constexpr const char* kChannelWorld = "quon-ipc";
// "{document token}.{request id}", as the channel script writes it.
constexpr std::size_t kLongestReference = 64;
// What the page runs for an answer (in the channel's world) and for a callback (in its own).
constexpr const char* kAnswerCall = "quonIpcAnswer(reference, answer);";
// The bridge object is checked because a callback may arrive while the page has none; the message
// is then dropped. The JSON comes in as a string argument and is parsed in the page, so it never
// becomes part of a script's source.
constexpr const char* kDeliverCall = "if (window.__QUON__) window.__QUON__.__deliver(callback, JSON.parse(message));";
// The key under which a web view carries its GtkWindowImpl. A scheme request names only its view,
// and this leads from there to the window whose host answers.
constexpr const char* kWindowKey = "quon-window";
// The engine's switch for scrolling boxes in layers of their own.
constexpr const char* kAsyncOverflowScrolling = "AsyncOverflowScrolling";

class GtkBackend;

// Alpha is left out, so the CSS colour is opaque: red 255, green 128 and blue 0 give "#FF8000".
std::string hex_colour(const Rgba& c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", c.red, c.green, c.blue);
  return buffer;
}

// The text belongs to the request, so it is copied. A request without a URI becomes an empty
// string, which the host judges like any other URL.
std::string request_url(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

// An engine version without the feature keeps its default.
void set_engine_feature(WebKitSettings* settings, const char* identifier, bool enabled) {
  // The list is ours to release, while the features in it are borrowed. A match therefore leaves
  // the loop by break, so that the release below is still reached.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_str_equal(webkit_feature_get_identifier(feature), identifier)) {
      webkit_settings_set_feature_enabled(settings, feature, enabled);
      break;
    }
  }
  webkit_feature_list_unref(features);
}

// A string value for the page, the text after the prefix (ASCII); bytes that are not UTF-8 become
// replacement characters. The value is made in one copy: an answer may take many MiB.
GVariant* utf8_string(const std::string& text, std::string_view prefix = {}) {
  // Stays null when the text is already valid, so the usual case makes no repaired copy; g_free
  // accepts null.
  char* valid = nullptr;
  std::string_view shown = text;
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    shown = valid;
  }
  // One byte more than the text for the terminator: the prefix "1" and the text "{}" take 4 bytes.
  auto* joined = static_cast<char*>(g_malloc(prefix.size() + shown.size() + 1));
  std::memcpy(joined, prefix.data(), prefix.size());
  std::memcpy(joined + prefix.size(), shown.data(), shown.size());
  joined[prefix.size() + shown.size()] = '\0';
  g_free(valid);
  // The variant takes over the joined block and frees it later. It is returned with a floating
  // reference, so the caller has to pass it to something that takes it, as call_in_page does.
  return g_variant_new_take_string(joined);
}

// Once a large answer and its copies are gone; one pending pass covers any number of answers.
void return_freed_memory_when_idle() {
  // A plain bool is enough, because both the answers that ask for a pass and the idle callback run
  // on the loop thread.
  static bool pending = false;
  if (std::exchange(pending, true)) return;
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        // Cleared first, so that a request made from here on schedules a pass of its own.
        pending = false;
        return_freed_memory();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

// Turns GDK's logical units into physical pixels with the monitor's whole-number scale: 1920 by
// 1080 at scale 2 is reported as 3840 by 2160, and the origin is scaled the same way.
MonitorInfo monitor_info(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  int scale = gdk_monitor_get_scale_factor(monitor);
  MonitorInfo info;
  if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
  info.scale_factor = scale;
  info.position = {geometry.x * scale, geometry.y * scale};
  info.size = {static_cast<std::uint32_t>(geometry.width * scale), static_cast<std::uint32_t>(geometry.height * scale)};
  return info;
}

// One top-level GTK window around one web view. Signals of both arrive in the static handlers,
// which get the object back from their self pointer and pass the event to the host. Page messages
// come in through on_message, and their answers go back through answer and call_in_page. When GTK
// destroys the widgets only alive_ is cleared and the object itself stays, so every method that
// may run late has to check alive_ before it touches window_ or view_.
class GtkWindowImpl : public Window {
 public:
  GtkWindowImpl(GtkBackend& backend, WindowHost& host, const WindowConfig& config, WebKitWebContext* context,
                const BackendOptions& options);
  ~GtkWindowImpl() override = default;

  const std::string& label() const override { return label_; }
  std::expected<void, std::string> show() override;
  WindowState state() const override;
  void toggle_maximize() override;
  std::optional<MonitorInfo> current_monitor() const override;
  std::optional<MonitorInfo> primary_monitor() const override;
  std::vector<MonitorInfo> monitors() const override;
  std::optional<MonitorInfo> monitor_at(Position point) const override;
  std::optional<Position> cursor_position() const override;
  void run_callback(std::uint32_t callback, const std::string& json) override;
  void load(const std::string& url) override;
  std::string current_url() const override;

  WindowHost& host() { return host_; }
  WebKitWebView* view() const { return view_; }
  GtkBackend& backend() { return backend_; }
  bool alive() const { return alive_; }

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  void answer(const std::string& reference, const Answer& answer);
  void call_in_page(const char* body, const char* world,
                    std::initializer_list<std::pair<const char*, GVariant*>> arguments);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer);
  // Asks the application where the URL may go and opens it outside when so decided; true when
  // this window may load it itself.
  bool may_load(const std::string& url, NavigationCause cause);

  GtkBackend& backend_;
  WindowHost& host_;
  std::string label_;
  // Borrowed pointers: GTK owns the top-level window, and the window owns the view as its child.
  // Both are unusable once alive_ is false.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool alive_ = true;
  // The configured values are kept because GTK has no maximizable or minimizable setting to read
  // back.
  bool maximizable_ = true, minimizable_ = true, closable_ = true;
};

// Holds the web context that its windows share and runs the GTK main loop. The thread that
// constructs it counts as the loop thread; work from other threads has to come in through post.
// Windows are added to windows_ and never taken out, even after they close, which keeps the raw
// window pointers in signal handlers and pending answers valid as long as the backend lives.
class GtkBackend : public Backend {
 public:
  GtkBackend(const BackendOptions& options) : options_(options), loop_thread_(std::this_thread::get_id()) {
    context_ = webkit_web_context_new();
    // Done once for the context and so for every window, and before any view exists that could ask
    // for a page under the scheme.
    webkit_web_context_register_uri_scheme(context_, kScheme, &GtkBackend::on_scheme_request, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(context_);
    // Secure means that an HTTPS page may include the scheme without mixed-content warnings;
    // CORS-enabled means that cross-origin requests to it may be made at all.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    // Allowing automation on the context is half of it: the view must also be created as
    // controlled by automation, which the GtkWindowImpl constructor does from the same option.
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkBackend::on_automation_started), this);
    }
    g_signal_connect(context_, "download-started", G_CALLBACK(&GtkBackend::on_download_started), nullptr);
  }

  ~GtkBackend() override {
    // Windows are torn down with the process; the context stays for their pages.
  }

  std::string page_origin() const override { return kOrigin; }
  std::string bridge_script() const override { return std::string(kBridgeScript); }

  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowConfig& config,
                                                                    WindowHost& host) override {
    // The window keeps plain references to this backend, its host and nothing that owns them, so
    // the host has to outlive the window.
    auto window = std::make_shared<GtkWindowImpl>(*this, host, config, context_, options_);
    windows_.push_back(window);
    return window;
  }

  void post(std::function<void()> fn) override {
    // GLib passes on a single pointer, so the function is boxed on the heap. The destroy function
    // frees it after the run, and also if the source is removed without having run. Adding an idle
    // source is allowed from any thread, which is what makes post the way onto the loop.
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }

  void run(std::function<void()> ready) override {
    // Queued instead of called, so that ready runs inside the loop with running_ already set; a
    // quit from within it therefore takes effect.
    post(std::move(ready));
    running_ = true;
    gtk_main();
    running_ = false;
  }

  void quit() override {
    // gtk_main_quit is an error when no main loop runs, so a call before run or after it does
    // nothing.
    if (running_ && gtk_main_level() > 0) gtk_main_quit();
  }

  std::expected<void, std::string> open_uri(const std::string& uri) override {
    GError* error = nullptr;
    // Success means that a handler was launched, not that it managed to open the URI. On failure
    // the message is copied before the error that owns it is freed.
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      std::string message = error ? error->message : "no handler";
      if (error) g_error_free(error);
      return std::unexpected(message);
    }
    return {};
  }

  void notify(const std::string& title, const std::string& body,
              std::function<void(std::expected<void, std::string>)> done) override {
    // The desktop's notification service; there is no per-application permission on Linux. Its
    // body is markup (links and images included), the summary plain text.
    auto* pending = new std::function<void(std::expected<void, std::string>)>(std::move(done));
    const std::string markup = notice_markup(body);
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The values follow the order of the service's Notify call: 0 replaces no earlier
    // notification, and -1 leaves the display time to the service. g_variant_new copies the
    // strings and uses up both builders, so neither needs clearing afterwards.
    GVariant* parameters =
        g_variant_new("(susssasa{sv}i)", "Quon Desktop", 0u, "", title.c_str(), markup.c_str(), &actions, &hints, -1);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      // No call has taken the parameters over yet and their reference is still floating; sinking
      // and then dropping it frees them.
      g_variant_unref(g_variant_ref_sink(parameters));
      std::string message = error ? error->message : "no session bus";
      if (error) g_error_free(error);
      (*pending)(std::unexpected(message));
      delete pending;
      return;
    }
    // From here the reply handler owns pending, and its unique_ptr frees it after the call. done
    // gets either the success or the failure, and having no reply within 5000 ms counts as a
    // failure.
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(std::expected<void, std::string>)>> callback(
              static_cast<std::function<void(std::expected<void, std::string>)>*>(data));
          GError* failure = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
          if (reply) {
            g_variant_unref(reply);
            (*callback)({});
          } else {
            std::string message = failure ? failure->message : "notification failed";
            if (failure) g_error_free(failure);
            (*callback)(std::unexpected(message));
          }
        },
        pending);
    // The running call holds a reference of its own to the connection, so this one can go before
    // the reply is in.
    g_object_unref(bus);
  }

  void message_dialog(const MessageDialogOptions& options, std::function<void(bool)> done) override {
    GtkMessageType type = options.kind == "error"     ? GTK_MESSAGE_ERROR
                          : options.kind == "warning" ? GTK_MESSAGE_WARNING
                                                      : GTK_MESSAGE_INFO;
    // The text goes through "%s", or a percent sign in the message would be read as a format. With
    // no open window the parent is null and the dialog stands alone.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    if (options.cancel_label)
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label ? options.ok_label->c_str() : "OK", GTK_RESPONSE_OK);
    auto* callback = new std::function<void(bool)>(std::move(done));
    // The signal closure owns the callback and frees it once the destroyed dialog lets go of its
    // handlers, so it is still valid while the response is handled. Closing the dialog without a
    // button also arrives as a response; it is not OK and answers false.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          (*static_cast<std::function<void(bool)>*>(data))(response == GTK_RESPONSE_OK);
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
        GConnectFlags(0));
    gtk_widget_show_all(dialog);
  }

  void file_dialog(const FileDialogOptions& options,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override {
    // When both are set, save wins over directory.
    GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(options.title.c_str(), parent(), action, nullptr, nullptr);
    auto* fc = GTK_FILE_CHOOSER(chooser);
    // GTK does not support selecting several files in save mode, so the option is ignored there.
    gtk_file_chooser_set_select_multiple(fc, options.multiple && !options.save);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (options.default_path) {
      // A save path is split into folder and proposed name: "/tmp/notes.txt" gives "/tmp" and
      // "notes.txt". A bare "notes.txt" would give the folder ".", so the folder is set only for
      // an absolute path. The other dialogs take the whole default path as the folder to start in.
      if (options.save) {
        gchar* dir = g_path_get_dirname(options.default_path->c_str());
        gchar* base = g_path_get_basename(options.default_path->c_str());
        if (g_path_is_absolute(options.default_path->c_str())) gtk_file_chooser_set_current_folder(fc, dir);
        gtk_file_chooser_set_current_name(fc, base);
        g_free(dir);
        g_free(base);
      } else {
        gtk_file_chooser_set_current_folder(fc, options.default_path->c_str());
      }
    }
    for (const auto& filter : options.filters) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, filter.name.c_str());
      // Extensions are expected without their dot: "png" becomes the pattern "*.png".
      for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(fc, f);
    }
    using Done = std::function<void(std::optional<std::vector<std::string>>)>;
    auto* callback = new Done(std::move(done));
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          // Stays empty unless the user accepts, so the caller can tell a cancelled dialog from a
          // list of files.
          std::optional<std::vector<std::string>> chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            chosen.emplace();
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
            for (GSList* it = files; it; it = it->next) {
              // Both the names and the list holding them are ours to free, so each name is copied
              // and then released.
              chosen->emplace_back(static_cast<char*>(it->data));
              g_free(it->data);
            }
            g_slist_free(files);
          }
          (*static_cast<Done*>(data))(std::move(chosen));
          // Drops the reference from gtk_file_chooser_native_new. A native chooser is no widget
          // that GTK would keep or destroy, so without this it would leak together with its
          // callback.
          g_object_unref(d);
        }),
        callback, [](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

 private:
  GtkWindow* parent() const {
    for (const auto& w : windows_) {
      // Closed windows remain in the list, so alive is asked before the view is touched. The first
      // open window in order of creation becomes the parent.
      if (w->alive()) return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(w->view())));
    }
    return nullptr;
  }

  // Answers a page's request for the scheme: the view leads to the window, the window's host
  // produces the asset for the decoded path, and body, status, type and policy are wrapped into
  // one response. All of it happens on the spot, so a slow serve_asset holds up the interface.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto* window = view ? static_cast<GtkWindowImpl*>(g_object_get_data(G_OBJECT(view), kWindowKey)) : nullptr;
    // The request is finished with an error instead of being left open, which would keep the page
    // waiting for it.
    if (!window) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no window for this request");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // "/a%20b" becomes "/a b". A malformed escape or an encoded zero byte yields null, and the
    // host is then asked for "/".
    char* decoded = g_uri_unescape_string(raw_path ? raw_path : "/", nullptr);
    AssetResponse answer = window->host().serve_asset(decoded ? decoded : "/");
    g_free(decoded);
    // Copies the body, because the engine may read the stream after this function has returned and
    // answer is gone.
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.mime_type.c_str());
    if (answer.csp) soup_message_headers_append(headers, "Content-Security-Policy", answer.csp->c_str());
    // The response takes over the headers, which is why they are not among the objects released
    // below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // The windows keep no files: whatever the engine would download (the context menu's "Download
  // Linked File", an answer sent as an attachment) is cancelled before anything is written.
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "quon-desktop");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The signal belongs to the session, so it is connected anew for each one. self carries the
    // backend along, whose windows on_create_web_view searches.
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkBackend::on_create_web_view), self);
  }

  // The automation session drives the existing window rather than opening its own.
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    for (const auto& w : backend->windows_) {
      if (w->alive()) return w->view();
    }
    return nullptr;
  }

  BackendOptions options_;
  std::thread::id loop_thread_;
  WebKitWebContext* context_ = nullptr;
  std::vector<std::shared_ptr<GtkWindowImpl>> windows_;
  bool running_ = false;
};

// The order matters: scripts and the message handler go into the content manager before the view
// is made with it, and settings and signals are in place before the view is shown. Nothing is
// loaded here, so the first call of load finds everything set up.
GtkWindowImpl::GtkWindowImpl(GtkBackend& backend, WindowHost& host, const WindowConfig& config,
                             WebKitWebContext* context, const BackendOptions& options)
    : backend_(backend), host_(host), label_(config.label) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(config.width), static_cast<int>(config.height));
  GdkGeometry hints{};
  int hint_mask = 0;
  if (config.min_width || config.min_height) {
    // GTK takes width and height as a pair, so the one left unset gets a value that does not
    // restrict: 0 for a minimum, G_MAXINT16 (32767) for a maximum. Only the pairs named in the
    // mask count.
    hints.min_width = static_cast<int>(config.min_width.value_or(0));
    hints.min_height = static_cast<int>(config.min_height.value_or(0));
    hint_mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    hints.max_width = static_cast<int>(config.max_width.value_or(G_MAXINT16));
    hints.max_height = static_cast<int>(config.max_height.value_or(G_MAXINT16));
    hint_mask |= GDK_HINT_MAX_SIZE;
  }
  if (hint_mask) gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GdkWindowHints(hint_mask));
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window_), config.always_on_top);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), config.focus);
  gtk_window_set_deletable(GTK_WINDOW(window_), config.closable);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
  maximizable_ = config.maximizable;
  minimizable_ = config.minimizable;
  closable_ = config.closable;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start, so these scripts have run before the page's own do. Embedded
  // frames do not get them.
  for (const auto& source : host_.init_scripts()) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // The script text is copied into a std::string for its terminator; the temporary lives until the
  // call has returned, which is long enough.
  WebKitUserScript* channel =
      webkit_user_script_new_for_world(std::string(kChannelScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kChannelWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, channel);
  webkit_user_script_unref(channel);
  // Connected before the handler is registered, so no message can come in unheard. The part after
  // the two colons has to equal kMessageHandler; it is written out here, so the two must be
  // changed together.
  g_signal_connect(content, "script-message-received::quonIpc", G_CALLBACK(&GtkWindowImpl::on_message), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kMessageHandler, kChannelWorld);

  // The context, the content manager and the automation flag can be set only while the view is
  // constructed, hence the plain g_object_new.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  // Needed before the first load: without it on_scheme_request finds no window and refuses the
  // page.
  g_object_set_data(G_OBJECT(view_), kWindowKey, this);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, options.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The feature is only ever switched off here; otherwise the engine's own default stands.
  if (!options.composited_scrolling) set_engine_feature(settings, kAsyncOverflowScrolling, false);

  if (config.background) {
    // Maps 0 to 255 onto 0.0 to 1.0, so 51 becomes 0.2.
    GdkRGBA rgba{config.background->red / 255.0, config.background->green / 255.0, config.background->blue / 255.0,
                 config.background->alpha / 255.0};
    webkit_web_view_set_background_color(view_, &rgba);
    // The window itself too, so the first frame is the background before the view draws.
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = "window { background-color: " + hex_colour(*config.background) + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWindowImpl::on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWindowImpl::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&GtkWindowImpl::on_create), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkWindowImpl::on_web_process_terminated), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkWindowImpl::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkWindowImpl::on_focus_out), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWindowImpl::on_destroy), this);

  // The container takes the view's floating reference. From here on the window owns the view, and
  // destroying the window destroys both.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  if (config.visible) {
    gtk_widget_show(window_);
  } else {
    // Realized though hidden: the view sets up its drawing while the page loads instead of after
    // the page shows the window, which otherwise held the first frame back by a quarter second.
    gtk_widget_realize(window_);
  }
}

std::expected<void, std::string> GtkWindowImpl::show() {
  if (!alive_) return std::unexpected("window " + label_ + " is closed");
  // Off the loop thread this is only queued and success is answered at once. The window may close
  // before its turn comes, so alive_ is checked again inside.
  auto present = [this] {
    if (!alive_) return;
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
  };
  if (backend_.on_loop_thread()) {
    present();
  } else {
    backend_.post(present);
  }
  return {};
}

WindowState GtkWindowImpl::state() const {
  WindowState s;
  // The widgets of a closed window are gone, so the caller gets the initial values of WindowState.
  if (!alive_) return s;
  GtkWindow* w = GTK_WINDOW(window_);
  s.title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
  s.visible = gtk_widget_get_visible(window_);
  s.focused = gtk_window_is_active(w);
  s.maximized = gtk_window_is_maximized(w);
  GdkWindow* gdk = gtk_widget_get_window(window_);
  // There is no GDK window until the widget is realized; until then minimized, fullscreen and
  // always_on_top read as false.
  GdkWindowState flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  s.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
  s.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) != 0;
  s.decorated = gtk_window_get_decorated(w);
  s.resizable = gtk_window_get_resizable(w);
  // A window of fixed size cannot be maximized, whatever its configuration says.
  s.maximizable = maximizable_ && s.resizable;
  s.minimizable = minimizable_;
  s.closable = closable_ && gtk_window_get_deletable(w);
  s.enabled = gtk_widget_get_sensitive(window_);
  int scale = gtk_widget_get_scale_factor(window_);
  s.scale_factor = scale;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(w, &x, &y);
  gtk_window_get_size(w, &width, &height);
  // GTK measures in logical units, and the state is given in physical pixels: 800 by 600 at scale
  // 2 becomes 1600 by 1200.
  s.inner_size = {static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
  // A first estimate from GTK, which stands when there is no GDK window. Otherwise the block below
  // replaces both positions and the outer size: the frame extents include the decorations, and the
  // origin is where the content begins.
  s.inner_position = {x * scale, y * scale};
  s.outer_position = s.inner_position;
  s.outer_size = s.inner_size;
  if (gdk) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    s.outer_position = {frame.x * scale, frame.y * scale};
    s.outer_size = {static_cast<std::uint32_t>(frame.width * scale), static_cast<std::uint32_t>(frame.height * scale)};
    int ox = 0, oy = 0;
    gdk_window_get_origin(gdk, &ox, &oy);
    s.inner_position = {ox * scale, oy * scale};
  }
  gboolean prefer_dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  s.theme = prefer_dark ? "dark" : "light";
  return s;
}

void GtkWindowImpl::toggle_maximize() {
  // gtk_window_maximize knows nothing of the configured flag, so it has to be checked here.
  if (!alive_ || !maximizable_) return;
  if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
}

std::optional<MonitorInfo> GtkWindowImpl::current_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* gdk = alive_ ? gtk_widget_get_window(window_) : nullptr;
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  // A closed or not yet realized window is on no monitor, and the primary one stands in for it.
  if (!monitor) return primary_monitor();
  return monitor_info(monitor);
}

std::optional<MonitorInfo> GtkWindowImpl::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // A display may name no primary monitor, as under Wayland; the first one is then used. The
  // result is empty only when there is no monitor at all.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  return monitor_info(monitor);
}

std::vector<MonitorInfo> GtkWindowImpl::monitors() const {
  GdkDisplay* display = gdk_display_get_default();
  std::vector<MonitorInfo> out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    out.push_back(monitor_info(gdk_display_get_monitor(display, i)));
  return out;
}

std::optional<MonitorInfo> GtkWindowImpl::monitor_at(Position point) const {
  // The point is in physical pixels, like the values of monitor_info. Right and bottom edges are
  // left out, so that neighbours do not share a column: a monitor at x 0 with width 1920 holds 0
  // to 1919, and 1920 falls to the next. Where monitors overlap, as when mirrored, the first one
  // wins.
  for (const auto& m : monitors()) {
    if (point.x >= m.position.x && point.y >= m.position.y &&
        point.x < m.position.x + static_cast<std::int32_t>(m.size.width) &&
        point.y < m.position.y + static_cast<std::int32_t>(m.size.height)) {
      return m;
    }
  }
  return std::nullopt;
}

std::optional<Position> GtkWindowImpl::cursor_position() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The pointer position comes in logical units without a scale of its own, so the window's is
  // used. A closed window has no widget to ask, and 1 takes its place.
  int scale = alive_ ? gtk_widget_get_scale_factor(window_) : 1;
  return Position{x * scale, y * scale};
}

void GtkWindowImpl::run_callback(std::uint32_t callback, const std::string& json) {
  if (!alive_) return;
  // A null world means the page's main world, where window.__QUON__ is found.
  call_in_page(kDeliverCall, nullptr, {{"callback", g_variant_new_uint32(callback)}, {"message", utf8_string(json)}});
}

void GtkWindowImpl::load(const std::string& url) {
  if (alive_) webkit_web_view_load_uri(view_, url.c_str());
}

std::string GtkWindowImpl::current_url() const {
  const char* uri = alive_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

// The message is read while the handler runs and no script value is kept past it: the engine
// drops the script context of its messages once it has been idle for a while, and an answer
// made later in a dropped context takes the program down. Answers go back as a call into the
// channel's world instead, whose arguments the engine takes at once.
void GtkWindowImpl::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Anything other than a string is dropped without an answer, since it carries no reference to
  // answer to.
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string posted = text ? text : "";
  g_free(text);
  // "{reference}:{message}"; without a reference there is no one to answer.
  auto separator = posted.find(':');
  // "t7.12:{}" has its separator at 5, which gives the reference "t7.12" and leaves "{}" as the
  // message. The first colon counts, so those inside the JSON do no harm. The length limit bounds
  // the text that is kept and sent back with the answer.
  if (separator == std::string::npos || separator == 0 || separator > kLongestReference) return;
  std::string reference = posted.substr(0, separator);
  posted.erase(0, separator + 1);
  GtkBackend* backend = &window->backend_;
  window->host_.on_message(
      *window, window->current_url(), posted, [backend, window, reference = std::move(reference)](Answer answer) {
        // The host may answer from another thread, where GTK must not be used; the answer then
        // travels through post. Whether the window is still open is checked in answer, on the loop
        // thread, so one that comes too late is dropped there.
        if (backend->on_loop_thread()) {
          window->answer(reference, answer);
        } else {
          backend->post([window, reference, answer = std::move(answer)] { window->answer(reference, answer); });
        }
      });
}

void GtkWindowImpl::answer(const std::string& reference, const Answer& answer) {
  if (!alive_) return;
  // The outcome is a single character in front of the JSON: "1{}" for success, "0{}" for failure.
  // The page can take it off without parsing, and the JSON needs no wrapper around it.
  call_in_page(kAnswerCall, kChannelWorld,
               {{"reference", utf8_string(reference)}, {"answer", utf8_string(answer.json, answer.ok ? "1" : "0")}});
  if (answer.json.size() >= kLargeTransfer) return_freed_memory_when_idle();
}

// Every call runs the same function source with its values as arguments: a script of its own per
// event or answer would be one more source the page's engine keeps (about 1.5 KB each).
void GtkWindowImpl::call_in_page(const char* body, const char* world,
                                 std::initializer_list<std::pair<const char*, GVariant*>> arguments) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  // The dictionary takes over each value's floating reference, so the caller must not use or free
  // the values afterwards.
  for (const auto& [name, value] : arguments) g_variant_builder_add(&builder, "{sv}", name, value);
  // Sinking makes the reference ours, so that it can be dropped after the call whatever the engine
  // does with its own.
  GVariant* packed = g_variant_ref_sink(g_variant_builder_end(&builder));
  // The -1 says that the body ends at its terminator. No callback is given, so an exception thrown
  // by the function in the page is not reported back here.
  webkit_web_view_call_async_javascript_function(view_, body, -1, packed, world, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(packed);
}

void GtkWindowImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  // Redirects and the commit of a load are not passed on. The engine also sends the finished event
  // after a failed load, so it is no proof that the page arrived.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  window->host_.on_page_load(
      *window,
      PageLoadPayload{uri ? uri : "", event == WEBKIT_LOAD_STARTED ? PageLoadKind::started : PageLoadKind::finished});
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self) {
  // FALSE leaves responses to the engine. Their decision object is of another type, so the cast to
  // a navigation decision below must not be reached with one.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* window = static_cast<GtkWindowImpl*>(self);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // Every button's click on a link is a link click, and so is the context menu's "Open Link".
  NavigationCause cause = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationCause::new_window
                          : webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
                              ? NavigationCause::link
                              : NavigationCause::page;
  if (window->may_load(request_url(action), cause)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  // The decision has been made either way; TRUE keeps the engine's default handler from making
  // another.
  return TRUE;
}

// Asked for by what no policy decision came before, such as the context menu's "Open Link in New
// Window": no window is made, the link goes where a new window's link would.
GtkWidget* GtkWindowImpl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  // The answer is ignored, because even an allowed URL gets no new view. The call is made for its
  // effect of opening the link outside when the host decides so.
  static_cast<GtkWindowImpl*>(self)->may_load(request_url(action), NavigationCause::new_window);
  return nullptr;
}

bool GtkWindowImpl::may_load(const std::string& url, NavigationCause cause) {
  switch (host_.on_navigation(*this, url, cause)) {
    case NavigationVerdict::allow:
      return true;
    case NavigationVerdict::open_externally:
      host_.open_externally(url);
      return false;
    case NavigationVerdict::refuse:
      return false;
  }
  // Reached only by a value outside the enumeration, which counts as refused.
  return false;
}

gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  window->host_.on_focus(*window, true);
  // Lets GTK go on with its own focus handling; TRUE would stop the event here.
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  window->host_.on_focus(*window, false);
  return FALSE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  // Cleared before the host is told, so that calls it makes on the window from on_closed already
  // find it closed.
  window->alive_ = false;
  window->host_.on_closed(*window);
}

// A crashed page is loaded again rather than leaving a blank window.
void GtkWindowImpl::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // Only a crash leads to a reload. A process ended for its memory use or at the program's own
  // request leaves the view as it is.
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) webkit_web_view_reload(view);
}

}  // namespace

std::expected<std::unique_ptr<Backend>, std::string> make_backend(const BackendOptions& options) {
  // Reports a missing display as an error, where gtk_init would end the program. It has to come
  // before the setlocale call, since initializing GTK sets the locale itself and would undo it.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("failed to initialize GTK (no display?)"));
  // GTK adopts the user's locale; numbers we print stay in the C form.
  setlocale(LC_NUMERIC, "C");
  return std::unique_ptr<Backend>(new GtkBackend(options));
}

}  // namespace quon::framework
