// The reference for the framework benchmarks: a bare WebKitGTK window that serves the same
// embedded page from the same asset table, with nothing else.
//   bare_webview                 prints "[BARE] t_webview=MS" when the page starts loading, and the
//                                page's console (with its "[QUON_PERF] page first_content=" line)
//   bare_webview --ipc N ANSWER COMMAND
//                                on each SIGUSR1 (the driver sends it once the page has shown its
//                                first screen), N round trips from the page in 20 batches with the
//                                program's hops: COMMAND's message posted, answered by a call of one fixed
//                                function in the page with ANSWER as argument (the message's reply
//                                is no reference: the program cannot use it, as a reply outlives the
//                                script context it was made in). Prints "[BARE] ipc_median_ms=MS"
//                                (median per-call batch mean). The window is then controlled by
//                                automation, as the program is when the benchmark drives it.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "framework/page_assets.hpp"
#include "page_embedder/embedded_page_assets.hpp"

namespace {

const auto kStart = std::chrono::steady_clock::now();
const auto kWallStart = std::chrono::system_clock::now();
quon::framework::AssetProvider* g_assets = nullptr;
int g_ipc_rounds = 0;
// "1" and the answer's JSON value.
std::string g_answer;
std::string g_command = "load_config";

double elapsed_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kStart).count();
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto asset = quon::framework::resolve_asset(*g_assets, webkit_uri_scheme_request_get_path(request));
  std::string body = asset ? std::string(asset->bytes.begin(), asset->bytes.end()) : std::string();
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  std::string type(asset ? quon::framework::mime_type_for(asset->path) : "text/plain");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// "{request id}:{message}", answered the way the program answers.
void request(WebKitUserContentManager*, WebKitJavascriptResult* js, gpointer view) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(js));
  std::string posted = text;
  g_free(text);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "reference",
                        g_variant_new_string(posted.substr(0, posted.find(':')).c_str()));
  g_variant_builder_add(&builder, "{sv}", "answer", g_variant_new_string(g_answer.c_str()));
  GVariant* packed = g_variant_ref_sink(g_variant_builder_end(&builder));
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), "bareAnswer(reference, answer);", -1, packed,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(packed);
}

void result(WebKitUserContentManager*, WebKitJavascriptResult* js, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(js));
  std::printf("[BARE] ipc_median_ms=%s\n", text);
  std::fflush(stdout);
  g_free(text);
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  if (event == WEBKIT_LOAD_STARTED) {
    const auto wall_start =
        std::chrono::duration_cast<std::chrono::milliseconds>(kWallStart.time_since_epoch()).count();
    std::printf("[BARE] wall_start_ms=%lld t_webview=%.1f\n", static_cast<long long>(wall_start), elapsed_ms());
    std::fflush(stdout);
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  gtk_widget_show(GTK_WIDGET(window));
  std::printf("[BARE] loaded_ms=%.1f\n", elapsed_ms());
  std::fflush(stdout);
}

// The loop posts the program's message for load_config and parses the answer as the bridge does.
gboolean run_ipc_rounds(gpointer view) {
  std::string script =
      "(async () => { const pending = new Map(); let next = 1;"
      " window.bareAnswer = (reference, answer) => { const id = Number(reference); const done = pending.get(id);"
      " pending.delete(id); done(answer); };"
      " const message = JSON.stringify({cmd: '" +
      g_command +
      "', args: {}});"
      " const called = () => new Promise((resolve) => { const id = next++; pending.set(id, resolve);"
      " window.webkit.messageHandlers.request.postMessage(id + ':' + message); });"
      " const n = " +
      std::to_string(g_ipc_rounds) +
      ";"
      " const t = []; for (let b = 0; b < 20; b++) { const s = performance.now();"
      " for (let i = 0; i < n / 20; i++) { const a = await called(); JSON.parse(a.slice(1)); }"
      " t.push((performance.now() - s) / (n / 20)); }"
      " t.sort((a, b) => a - b); window.webkit.messageHandlers.result.postMessage(String(t[t.length >> 1])); })()";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--ipc") {
    g_ipc_rounds = std::stoi(argv[2]);
    g_answer = "1" + std::string(argv[3]);
    if (argc >= 5) g_command = argv[4];
  }
  gtk_init(nullptr, nullptr);
  quon::framework::AssetProvider assets(quon::page_embedder::embedded_page_assets());
  g_assets = &assets;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  const bool driven = g_ipc_rounds > 0;
  webkit_web_context_set_automation_allowed(context, driven);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "request");
  webkit_user_content_manager_register_script_message_handler(content, "result");
  g_signal_connect(content, "script-message-received::result", G_CALLBACK(result), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation", driven, nullptr));
  g_signal_connect(content, "script-message-received::request", G_CALLBACK(request), view);
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), window);
  if (g_ipc_rounds > 0) g_unix_signal_add(SIGUSR1, run_ipc_rounds, view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "bare://localhost/index.html");
  gtk_main();
  return 0;
}
