#pragma once

// The updater plug-in: the page's check, download and install of a new release of this
// program, the release of an update's handle, and the restart into the installed release.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "framework/app_handle.hpp"
#include "framework/command.hpp"
#include "framework/relaunch.hpp"
#include "updater/updater.hpp"
#include "updater/updater_settings.hpp"

namespace quon::updater {

inline constexpr std::string_view kUpdaterPluginName = "updater";

// Sends one JSON message to the page's progress channel.
using ChannelSend = std::function<void(std::string json)>;

// The progress channel's messages: {"event":"Started","data":{"contentLength":N|null}},
// {"event":"Progress","data":{"chunkLength":N}}, {"event":"Finished"}.
std::string download_event_json(const DownloadEvent& event);

// A found update while the page holds its handle: the offer, and the verified bytes once downloaded.
struct PendingUpdate {
  UpdateOffer offer;
  std::mutex busy;  // one download or install at a time
  std::optional<VerifiedRelease> verified;
};

// Where the handles live: the plug-in's own table, or the application's resource table.
class UpdateHandles {
 public:
  virtual ~UpdateHandles() = default;
  virtual std::uint32_t add(std::shared_ptr<PendingUpdate> update) = 0;
  // Null for a handle that is unknown or closed.
  virtual std::shared_ptr<PendingUpdate> get(std::uint32_t rid) const = 0;
  virtual bool close(std::uint32_t rid) = 0;
};

class LocalUpdateHandles : public UpdateHandles {
 public:
  std::uint32_t add(std::shared_ptr<PendingUpdate> update) override;
  std::shared_ptr<PendingUpdate> get(std::uint32_t rid) const override;
  bool close(std::uint32_t rid) override;

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_rid_ = 1;
  std::map<std::uint32_t, std::shared_ptr<PendingUpdate>> updates_;
};

class UpdaterPlugin {
 public:
  struct Options {
    UpdaterSettings settings;
    framework::LaunchInfo launch;           // the program file to replace and how to start it again
    std::function<void(int)> exit_process;  // ends this process once its successor runs
    std::shared_ptr<UpdateHandles> handles = std::make_shared<LocalUpdateHandles>();
    bool test_endpoints = false;  // started with --automation: QUON_UPDATER_ENDPOINTS is read
  };

  explicit UpdaterPlugin(Options options);

  using Answer = std::expected<framework::JsonText, std::string>;

  // null, or {"rid", "version", "currentVersion", "date", "body"} with a handle on the offer.
  Answer check(const framework::AppHandle& app);
  Answer download(const framework::AppHandle& app, std::uint32_t rid, const ChannelSend& channel,
                  std::stop_token stop = {});
  Answer install(const framework::AppHandle& app, std::uint32_t rid);
  // Forgets the handle and any downloaded bytes; an unknown handle is an error.
  Answer close(std::uint32_t rid);
  // Starts the program file anew, then ends this process.
  Answer restart();

 private:
  std::expected<UpdaterContext, std::string> context_for(const framework::AppHandle& app) const;

  Options options_;
  std::expected<SignatureCheck, std::string> verify_;
};

// The default way to end the process after a relaunch.
void exit_after_relaunch(int code);

}  // namespace quon::updater
