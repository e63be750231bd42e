/*
 * Carries out the page's update steps on a PendingUpdate that is found by its handle: check stores
 * an offer, download adds the verified bytes, and install uses them up. Each of these steps builds
 * a new UpdaterContext first, so an inactive updater refuses all three. The update's busy mutex
 * keeps downloads and installs of one offer apart, while the local handle table has a lock of its
 * own. Results are JSON text, with null for success without a value, or an error message.
 */
#include "updater/updater_plugin.hpp"

#include <cstdio>
#include <cstdlib>

#include "json/json_value.hpp"
#include "updater/update_signature.hpp"

namespace quon::updater {

namespace {

const framework::JsonText kNull{"null"};

std::string unknown_handle(std::uint32_t rid) { return "no open update has the handle " + std::to_string(rid); }

// An absent text becomes JSON null, so the key still appears in the answer.
json::OrderedJson nullable(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

}  // namespace

std::string download_event_json(const DownloadEvent& event) {
  json::OrderedJson message = json::OrderedJson::object();
  switch (event.kind) {
    case DownloadEvent::Kind::started:
      message["event"] = "Started";
      // Both arms are wrapped in the JSON type because a conditional expression needs one common
      // type for a number and null.
      message["data"] = {{"contentLength", event.content_length ? json::OrderedJson(*event.content_length)
                                                                : json::OrderedJson(nullptr)}};
      break;
    case DownloadEvent::Kind::progress:
      message["event"] = "Progress";
      message["data"] = {{"chunkLength", event.chunk_length}};
      break;
    case DownloadEvent::Kind::finished:
      message["event"] = "Finished";
      break;
  }
  return json::dump_compact(message);
}

// options_ is declared before verify_ and so is initialized first; the key is read from the stored
// settings, not from the moved-from argument. A key that cannot be used does not stop
// construction: the error waits in verify_.
UpdaterPlugin::UpdaterPlugin(Options options)
    : options_(std::move(options)), verify_(signature_check_for(options_.settings.pubkey)) {}

std::expected<UpdaterContext, std::string> UpdaterPlugin::context_for(const framework::AppHandle& app) const {
  if (!options_.settings.active) return std::unexpected(std::string("the updater is not active"));
  auto endpoints = effective_endpoints(options_.settings, app.env(), options_.test_endpoints);
  if (!endpoints) return std::unexpected(endpoints.error());
  UpdaterContext context;
  context.endpoints = std::move(*endpoints);
  context.require_signed_version = options_.settings.require_signed_version;
  // A failed verify_ does not fail the context, so check can still look for an offer; download
  // looks at verify_ itself.
  if (verify_) context.verify_signature = *verify_;
  context.current_version = app.info().version;
  context.platform_key = std::string(current_platform_key());
  context.executable = options_.launch.executable;
  return context;
}

std::uint32_t LocalUpdateHandles::add(std::shared_ptr<PendingUpdate> update) {
  std::lock_guard lock(mutex_);
  auto rid = next_rid_++;
  updates_.emplace(rid, std::move(update));
  return rid;
}

// The caller gets a share of its own, so an update in use survives a close that removes its entry.
std::shared_ptr<PendingUpdate> LocalUpdateHandles::get(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto found = updates_.find(rid);
  return found == updates_.end() ? nullptr : found->second;
}

bool LocalUpdateHandles::close(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  return updates_.erase(rid) > 0;
}

UpdaterPlugin::Answer UpdaterPlugin::check(const framework::AppHandle& app) {
  auto context = context_for(app);
  if (!context) return std::unexpected(context.error());
  auto offer = check_for_update(*context);
  if (!offer) return std::unexpected(offer.error());
  // Two levels are unpacked here: the outer result holds a failure, the inner one is empty when
  // there is nothing to offer.
  if (!*offer) return kNull;
  auto pending = std::make_shared<PendingUpdate>();
  pending->offer = std::move(**offer);
  const std::uint32_t rid = options_.handles->add(pending);
  json::OrderedJson answer = json::OrderedJson::object();
  answer["rid"] = rid;
  answer["version"] = pending->offer.version;
  answer["currentVersion"] = context->current_version;
  answer["date"] = nullable(pending->offer.date);
  answer["body"] = nullable(pending->offer.body);
  return framework::JsonText{json::dump_compact(answer)};
}

UpdaterPlugin::Answer UpdaterPlugin::download(const framework::AppHandle& app, std::uint32_t rid,
                                              const ChannelSend& channel, std::stop_token stop) {
  auto pending = options_.handles->get(rid);
  if (!pending) return std::unexpected(unknown_handle(rid));
  auto context = context_for(app);
  if (!context) return std::unexpected(context.error());
  // When signed versions are required, an unusable key ends the command before anything is
  // fetched.
  if (!verify_ && context->require_signed_version) {
    return std::unexpected(verify_.error());
  }
  // A second request fails at once instead of queueing. pending is declared earlier than busy, so
  // the mutex is unlocked before this share of the update is given up.
  std::unique_lock busy(pending->busy, std::try_to_lock);
  if (!busy.owns_lock()) return std::unexpected(std::string("this update is already being downloaded or installed"));
  auto bytes = download_update(
      *context, pending->offer,
      [&](const DownloadEvent& event) {
        if (channel) channel(download_event_json(event));
      },
      stop);
  if (!bytes) return std::unexpected(bytes.error());
  // Assigned only after success: a failed repeat download leaves bytes from an earlier one in
  // place.
  pending->verified = std::move(*bytes);
  return kNull;
}

UpdaterPlugin::Answer UpdaterPlugin::install(const framework::AppHandle& app, std::uint32_t rid) {
  auto pending = options_.handles->get(rid);
  if (!pending) return std::unexpected(unknown_handle(rid));
  auto context = context_for(app);
  if (!context) return std::unexpected(context.error());
  std::unique_lock busy(pending->busy, std::try_to_lock);
  if (!busy.owns_lock()) return std::unexpected(std::string("this update is already being downloaded or installed"));
  // Checked under busy, because a download writes this field while holding the same mutex.
  if (!pending->verified) return std::unexpected(std::string("the update has not been downloaded"));
  if (auto installed = install_update(*context, *pending->verified); !installed) {
    return std::unexpected(installed.error());
  }
  // Drops the bytes once they are installed, so another install needs a new download. A failed
  // install returns earlier and keeps them for a retry.
  pending->verified.reset();
  return kNull;
}

UpdaterPlugin::Answer UpdaterPlugin::close(std::uint32_t rid) {
  if (!options_.handles->close(rid)) return std::unexpected(unknown_handle(rid));
  return kNull;
}

UpdaterPlugin::Answer UpdaterPlugin::restart() {
  // The successor is started first; if that fails, this process keeps running and the page gets
  // the error.
  if (auto started = framework::relaunch(options_.launch); !started) return std::unexpected(started.error());
  if (options_.exit_process) options_.exit_process(0);
  return kNull;
}

void exit_after_relaunch(int code) {
  // _Exit skips stream flushing, exit handlers and static destructors, so buffered output has to
  // be written out here.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace quon::updater
