#pragma once

// Program entry to running event loop, and the hooks that finish start-up.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/perf_trace.hpp"
#include "framework/application.hpp"
#include "framework/environment.hpp"
#include "framework/page_assets.hpp"

namespace quon::app {

// Exit status of a start-up that could not go on.
inline constexpr int kFatalExitStatus = 101;

struct StartOptions {
  bool automation = false;  // --automation: a WebDriver session may drive the window
  bool dev_server = false;  // --dev: load the development server instead of the embedded page
};

StartOptions parse_start_options(int argc, char** argv);

// The variable that, under --automation only, replaces the key releases of the command-line
// program must be signed with, so end-to-end runs can install releases they signed themselves.
inline constexpr std::string_view kAutomationReleaseKeyVariable = "QUON_AUTOMATION_RELEASE_PUBLIC_KEY";

// Applies that replacement when the options and the environment ask for it; answers whether it did.
bool use_automation_release_key(const StartOptions& options, const framework::Environment& environment);

// The engine opens a remote inspector, which any local account can connect to and drive the page
// from, when a variable of this prefix names an address. Only --dev and --automation keep them:
// the WebDriver session of an automation run reaches the program that way.
inline constexpr std::string_view kInspectorVariablePrefix = "WEBKIT_INSPECTOR_";
// Set to "0" for the engine's processes unless already set: see run().
inline constexpr std::string_view kScriptCollectorVariable = "JSC_useGenerationalGC";

// Set to "1" for the engine's processes, unless already set, where painting with GL would run on
// the processor anyway: see run().
inline constexpr std::string_view kCpuRenderingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
// Where the kernel lists the graphics devices that programs may render on.
inline constexpr std::string_view kRenderDeviceFolder = "/dev/dri";

// Whether the folder holds a render node ("renderD128" and on), the device a GPU renders through.
bool has_render_node(const std::filesystem::path& device_folder);

// The names among the environment's "NAME=value" entries (null-terminated list) that must be
// removed before the engine starts.
std::vector<std::string> inspector_variables_to_remove(const StartOptions& options, const char* const* environment);

// Makes this process non-dumpable: it holds the services' tokens and, during a log-in, the
// password, so no core file is written of it and no other program of the same user may attach to it
// or read its memory. The engine's processes start from a program file of their own and keep their
// defaults.
void keep_out_of_core_dumps();

// Builds the application from the page asset table and runs it; answers the exit status.
int run(const framework::PageAssetTable& assets, int argc, char** argv);

// Removes what saves cut short by a killed program left beside the files it keeps (the state
// files, the vault's snapshot and salt): their stale temporary files, which may hold secrets.
void remove_stale_state_temporaries(const framework::AppHandle& app);

std::expected<void, std::string> setup_app(framework::App& app, const std::shared_ptr<PerfTrace>& trace);
void mark_page_load(PerfTrace& trace, const framework::PageLoadPayload& payload);
void startup_fallback_show(framework::App* app, std::shared_ptr<PerfTrace> trace);

}  // namespace quon::app
