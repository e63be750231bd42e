#include "app/startup.hpp"

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "app/app_context.hpp"
#include "app/app_plugins.hpp"
#include "app/command_router.hpp"
#include "cli_install/release_settings.hpp"
#include "framework/fs.hpp"
#include "framework/plugins/desktop_plugins.hpp"
#include "revision_stream/start_revision_stream.hpp"
#include "state_files/saved_files.hpp"
#include "vault/secure_storage_plugin.hpp"

namespace quon::app {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

void write_stderr(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void fatal(const std::string& message) {
  write_stderr(message + "\n");
  std::fflush(stdout);
  _exit(kFatalExitStatus);
}

struct ContextJob {
  const framework::PageAssetTable* assets;
  std::optional<framework::AppContext> context;
};

// Built on a thread of its own with a large stack; a failure inside ends the program.
framework::AppContext build_context(const framework::PageAssetTable& assets) {
  ContextJob job{&assets, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_t thread;
  int created = pthread_attr_setstacksize(&attributes, kContextStackSize);
  if (created == 0) {
    created = pthread_create(
        &thread, &attributes,
        [](void* raw) -> void* {
          auto* job = static_cast<ContextJob*>(raw);
          try {
            job->context = app_context(*job->assets);
          } catch (const std::exception& e) {
            fatal(std::string("the generated application context failed during its creation: ") + e.what());
          } catch (...) {
            fatal("the generated application context failed during its creation");
          }
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attributes);
  if (created != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

}  // namespace

StartOptions parse_start_options(int argc, char** argv) {
  StartOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--automation") options.automation = true;
#ifdef QUON_DEV_RUN
    if (a == "--dev") options.dev_server = true;
#endif
  }
  return options;
}

std::vector<std::string> inspector_variables_to_remove(const StartOptions& options, const char* const* environment) {
  std::vector<std::string> names;
  if (options.automation || options.dev_server || !environment) return names;
  for (; *environment; ++environment) {
    std::string_view entry = *environment;
    std::string_view name = entry.substr(0, entry.find('='));
    if (name.starts_with(kInspectorVariablePrefix)) names.emplace_back(name);
  }
  return names;
}

bool has_render_node(const std::filesystem::path& device_folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(device_folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

bool use_automation_release_key(const StartOptions& options, const framework::Environment& environment) {
  if (!options.automation) return false;
  auto key = environment.non_empty(kAutomationReleaseKeyVariable);
  if (!key) return false;
  auto settings = cli_install::release_settings();
  settings.public_key = std::move(*key);
  cli_install::use_release_settings(std::move(settings));
  return true;
}

void mark_page_load(PerfTrace& trace, const framework::PageLoadPayload& payload) {
  if (payload.kind != framework::PageLoadKind::started) return;
  trace.mark("t_webview");
  trace.phase("page_load");
}

void startup_fallback_show(framework::App* app, std::shared_ptr<PerfTrace> trace) {
  std::this_thread::sleep_for(std::chrono::seconds(3));
  trace->mark("t_show_fallback");
  trace->event("fallback_show");
  auto window = app->window(kMainWindow);
  if (!window) {
    write_stderr("[startup] fallback show skipped: main window not found\n");
    return;
  }
  if (auto shown = window->show(); !shown)
    write_stderr("[startup] fallback window.show() failed: " + shown.error() + "\n");
}

void remove_stale_state_temporaries(const framework::AppHandle& app) {
  auto files = state_files::saved_state_files(app);
  for (auto vault_file :
       {vault::secure_storage_snapshot_path(app.path()), vault::secure_storage_salt_path(app.path())}) {
    if (vault_file) files.push_back(std::move(*vault_file));
  }
  for (const auto& file : files) framework::remove_stale_temporaries(file);
}

std::expected<void, std::string> setup_app(framework::App& app, const std::shared_ptr<PerfTrace>& trace) {
  trace->mark("t_setup_start");
  try {
    std::thread(startup_fallback_show, &app, trace).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
  trace->mark("t_fallback_armed");
  remove_stale_state_temporaries(app.handle());
  auto salt_path = vault::secure_storage_salt_path(app.handle().path());
  if (!salt_path) fatal(salt_path.error());
  auto snapshot_path = vault::secure_storage_snapshot_path(app.handle().path());
  if (!snapshot_path) fatal(snapshot_path.error());
  trace->mark("t_sh_plugin_in");
  if (auto registered = app.register_plugin(secure_storage_plugin(*snapshot_path, *salt_path)); !registered) {
    return std::unexpected(registered.error());
  }
  trace->mark("t_sh_plugin_out");
  // The page restarts the stream with its token later; a failure here is only reported.
  if (auto started = revision_stream::start_revision_stream(app.handle(), std::nullopt); !started) {
    write_stderr("[revision_stream] setup start failed: " + started.error() + "\n");
  }
  trace->mark("t_setup_end");
  trace->phase("setup_end");
  return {};
}

void keep_out_of_core_dumps() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

int run(const framework::PageAssetTable& assets, int argc, char** argv) {
  keep_out_of_core_dumps();
  auto start = parse_start_options(argc, argv);
  // Still one thread here, so the environment may change; the engine's processes inherit it.
  for (const auto& name : inspector_variables_to_remove(start, environ)) ::unsetenv(name.c_str());
  // The page's script engine collects its whole heap every time rather than young objects first.
  // A closed drawer that a quick collection saw alive is otherwise kept, with its elements, until
  // the rare full collection: the web process grew by about 13 MiB per 100 lead drill-downs and
  // gave it back only every 1,000 or so. The page's heap is small, so a full collection is cheap.
  ::setenv(kScriptCollectorVariable.data(), "0", /*overwrite=*/0);
  // With no GPU, the engine's GL painting runs in a software rasteriser, which took about 70 % of
  // the web process's time while lists were shown. Painting on the processor itself showed the
  // leads list about 7 ms sooner, and the processes held about 65 MiB less at rest.
  const bool gpu = has_render_node(kRenderDeviceFolder);
  if (!gpu) ::setenv(kCpuRenderingVariable.data(), "1", /*overwrite=*/0);
  auto trace = PerfTrace::from_env(framework::Environment::process());
  trace->mark("t_prog_entry");
  if (use_automation_release_key(start, framework::Environment::process())) {
    write_stderr("[startup] releases of the command-line program are checked against the automation key\n");
  }

  framework::Builder builder;
  builder.on_page_load([trace](framework::Window&, const framework::PageLoadPayload& p) { mark_page_load(*trace, p); });
  builder.setup([trace](framework::App& app) { return setup_app(app, trace); });
  // The page's trace line comes through the bridge; its console never reaches the trace, since
  // the engine's own messages carry addresses with their tokens.
  builder.on_page_trace([trace](std::string_view line) { trace->page_line(line); });

  auto marker = [&](std::string_view label) { builder.plugin(std::make_unique<PerfMarkPlugin>(trace, label)); };
  marker("t_pi_begin");
  builder.plugin(framework::plugins::shell_plugin());
  marker("t_pi_shell");
  builder.plugin(framework::plugins::opener_plugin());
  marker("t_pi_opener");
  builder.plugin(framework::plugins::notification_plugin());
  marker("t_pi_notification");
  builder.plugin(framework::plugins::log_plugin());
  marker("t_pi_log");
  builder.plugin(updater_plugin(start.automation));
  marker("t_pi_updater");
  builder.plugin(framework::plugins::process_plugin());
  marker("t_pi_process");
  builder.plugin(framework::plugins::dialog_plugin());
  marker("t_pi_dialog");
  trace->mark("t_plugins_end");

  builder.invoke_handler([](framework::Invocation& invocation) { return command_router(invocation); });
  framework::RunOptions options;
  options.backend.automation = start.automation;
  options.backend.developer_tools = start.dev_server;
  // Composited in software, a scrolling view's own layer cost a frame or two each time the view
  // was shown: the leads list took 50 ms from the click to its rows instead of 35.
  options.backend.composited_scrolling = gpu;
  options.dev_server = start.dev_server;
  builder.options(options);

  auto context = build_context(assets);
  trace->mark("t_ctx_made");

  auto built = builder.build(std::move(context));
  if (!built) fatal("error while building quon desktop: " + built.error());
  trace->mark("t_build_done");

  // The application stays alive until the process ends: the fallback thread may still hold it.
  framework::App* app = built->release();
  auto status = app->run();
  if (!status) fatal(status.error());
  return *status;
}

}  // namespace quon::app
