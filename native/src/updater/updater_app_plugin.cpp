/*
 * Connects the updater to the application's plug-in interface: it turns the configuration into
 * settings, builds an UpdaterPlugin whose handles sit in the application's resource table, and
 * runs page commands as background tasks. initialize has to succeed before invoke is used, because
 * it creates the shared object that the tasks work on. Each task takes the invocation and its own
 * share of that object along, then passes the result to framework::answer. The number that a check
 * returns is what the page later sends as rid.
 */
#include "updater/updater_app_plugin.hpp"

#include <set>

#include "framework/plugins/plugin_support.hpp"

namespace quon::updater {

namespace {

// Handles in the application's resource table, so that resources|close releases them; only
// handles this plug-in issued are looked up as updates.
class AppResourceHandles : public UpdateHandles {
 public:
  explicit AppResourceHandles(framework::ResourceTable& table) : table_(table) {}

  // The table picks the number, which is recorded before it is returned, so a caller never holds a
  // rid that get would not yet recognise.
  std::uint32_t add(std::shared_ptr<PendingUpdate> update) override {
    auto rid = table_.add(std::move(update));
    std::lock_guard lock(mutex_);
    issued_.insert(rid);
    return rid;
  }
  std::shared_ptr<PendingUpdate> get(std::uint32_t rid) const override {
    {
      std::lock_guard lock(mutex_);
      // A number that another user of the table received is treated like an unknown one. The lock
      // covers issued_ alone and is released before the table is called.
      if (!issued_.contains(rid)) return nullptr;
    }
    return table_.get<PendingUpdate>(rid);
  }
  bool close(std::uint32_t rid) override {
    {
      std::lock_guard lock(mutex_);
      if (!issued_.contains(rid)) return false;
    }
    return table_.close(rid).has_value();
  }

 private:
  framework::ResourceTable& table_;
  mutable std::mutex mutex_;
  // Numbers stay here after a close, so membership means "issued by this object", not "still
  // open"; the table decides the latter.
  std::set<std::uint32_t> issued_;
};

class UpdaterAppPlugin : public framework::Plugin {
 public:
  explicit UpdaterAppPlugin(bool automation) : automation_(automation) {}

  std::string_view name() const override { return kUpdaterPluginName; }

  std::expected<void, std::string> initialize(framework::App& app, const json::Json& config) override {
    auto settings = updater_settings_from_json(config);
    if (!settings) return std::unexpected(settings.error());
    // Read now, while the program file is still the one running.
    auto launch = framework::launch_info_of_this_process();
    if (!launch) return std::unexpected(launch.error());
    // The exit callback keeps a reference to app, so the application must outlive the plug-in.
    plugin_ = std::make_shared<UpdaterPlugin>(
        UpdaterPlugin::Options{std::move(*settings), std::move(*launch), [&app](int code) { app.exit(code); },
                               std::make_shared<AppResourceHandles>(app.resources()), automation_});
    return {};
  }

  bool invoke(framework::App& app, std::string_view command, framework::Invocation& call) override {
    using framework::plugins::with_args;
    // Tasks capture this copy instead of this object, which keeps the UpdaterPlugin alive until
    // the last of them ends.
    auto plugin = plugin_;
    // The call is moved into the task because the work may still be running after invoke has
    // returned.
    auto run = [&app](framework::Invocation call, auto work) {
      app.handle().runtime().spawn([call = std::move(call), work](std::stop_token stop) {
        framework::answer(call.responder, work(call, stop));
      });
    };
    if (command == "check") {
      run(std::move(call), [plugin](const framework::Invocation& c, std::stop_token) { return plugin->check(c.app); });
    } else if (command == "download" || command == "download_and_install") {
      const bool and_install = command == "download_and_install";
      with_args<std::uint32_t, std::uint32_t>(call, {"rid", "onEvent"}, [&](std::uint32_t rid, std::uint32_t channel) {
        run(std::move(call),
            [plugin, &app, rid, channel, and_install](const framework::Invocation& c, std::stop_token stop) {
              auto label = c.window_label;
              // Progress goes back to the window that made the call, found by its label and the
              // channel number it sent.
              auto downloaded = plugin->download(
                  c.app, rid,
                  [&app, label, channel](std::string message) { app.run_callback(label, channel, message); }, stop);
              // Installing follows only a successful download; a plain download returns its own
              // result either way.
              if (!downloaded || !and_install) return downloaded;
              return plugin->install(c.app, rid);
            });
      });
    } else if (command == "install") {
      with_args<std::uint32_t>(call, {"rid"}, [&](std::uint32_t rid) {
        run(std::move(call),
            [plugin, rid](const framework::Invocation& c, std::stop_token) { return plugin->install(c.app, rid); });
      });
    } else {
      // The call has not been moved from on this path, so the caller still owns it.
      return false;
    }
    return true;
  }

 private:
  bool automation_;
  std::shared_ptr<UpdaterPlugin> plugin_;
};

}  // namespace

// Optional values of the wrong type are ignored, but a bad endpoint is an error: {"active": 1}
// leaves active at true, while {"endpoints": ["a", 5]} fails as a whole. The Windows install mode
// is not read and keeps its default.
std::expected<UpdaterSettings, std::string> updater_settings_from_json(const json::Json& settings) {
  UpdaterSettings out;
  if (!settings.is_object()) return std::unexpected(std::string("the updater settings are not an object"));
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (auto it = settings.find("active"); it != settings.end() && it->is_boolean()) out.active = it->get<bool>();
  if (auto it = settings.find("endpoints"); it != settings.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (!e.is_string()) return std::unexpected(std::string("an updater endpoint is not a text"));
      out.endpoints.push_back(e.get<std::string>());
    }
  }
  out.pubkey = text("pubkey").value_or("");
  if (auto it = settings.find("requireSignedVersion"); it != settings.end() && it->is_boolean()) {
    out.require_signed_version = it->get<bool>();
  }
  return out;
}

std::unique_ptr<framework::Plugin> make_updater_app_plugin(bool automation) {
  return std::make_unique<UpdaterAppPlugin>(automation);
}

}  // namespace quon::updater
