#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "updater/update_manifest.hpp"

namespace quon::updater {

// Checks a minisign signature file (its text) over the bytes, with the updater's public key;
// answers the signature's trusted comment, which the check has found to be the signer's.
using SignatureCheck = std::function<std::expected<std::string, std::string>(std::span<const std::uint8_t> data,
                                                                             std::string_view signature)>;

// Everything one update run needs; built from the settings, the environment and the running program.
struct UpdaterContext {
  std::vector<std::string> endpoints;
  bool require_signed_version = true;
  SignatureCheck verify_signature;
  std::string current_version;
  std::string platform_key;
  std::filesystem::path executable;  // the program file an install replaces
  std::chrono::seconds check_timeout{30};
  std::size_t max_manifest_bytes = 1 << 20;
  std::size_t max_download_bytes = std::size_t{512} << 20;
};

// A newer release for this platform, as the check found it.
struct UpdateOffer {
  std::string version;
  std::optional<std::string> body;  // release notes
  std::optional<std::string> date;
  std::string url;
  std::optional<std::string> signature;
};

struct DownloadEvent {
  enum class Kind { started, progress, finished };
  Kind kind;
  std::optional<std::uint64_t> content_length;  // started
  std::size_t chunk_length = 0;                 // progress
};
using DownloadProgress = std::function<void(const DownloadEvent&)>;

// Downloaded bytes that passed the checks, and the release they are: the version the signature
// names (the manifest's only where unsigned releases are allowed).
struct VerifiedRelease {
  std::vector<std::uint8_t> bytes;
  std::string version;
};

// What one manifest offers this build: none when its version is not newer than the running one.
std::expected<std::optional<UpdateOffer>, std::string> offer_from_manifest(const UpdateManifest& manifest,
                                                                           std::string_view current_version,
                                                                           std::string_view platform_key);

// Tries the endpoints in order: the first that answers with a usable manifest decides; a
// "204 No Content" answer means no update. Fails only when none answers usably.
std::expected<std::optional<UpdateOffer>, std::string> check_for_update(const UpdaterContext& context);

// Downloads the release and checks it before anything else sees the bytes: the signature must
// hold and name the offered version and this platform, and that version must be newer than
// the running one. Events: started (with the announced length or none), one progress per
// chunk, and finished once the bytes are verified.
std::expected<VerifiedRelease, std::string> download_update(const UpdaterContext& context, const UpdateOffer& offer,
                                                            const DownloadProgress& progress,
                                                            std::stop_token stop = {});

// Replaces the program file with a verified release, refusing one not newer than the running one.
std::expected<void, std::string> install_update(const UpdaterContext& context, const VerifiedRelease& release);

}  // namespace quon::updater
