/*
 * Carries an update through three steps: check_for_update finds an offer, download_update turns it
 * into a verified release, and install_update writes that over the program file. The steps share
 * no hidden state; they are linked by these values and by the context the caller passes to each.
 * Every step compares the version with the running one itself. Having no update is a success with
 * an empty offer, while failures travel as error text.
 */
#include "updater/updater.hpp"

#include "framework/semantic_version.hpp"
#include "http_client/status_text.hpp"
#include "updater/executable_swap.hpp"
#include "updater/http_get.hpp"
#include "updater/signed_release.hpp"

namespace quon::updater {

namespace {

// Compares parsed versions rather than text, so 0.10.0 is newer than 0.9.0 and an equal version is
// not newer. A version that does not parse is an error, not a "no".
std::expected<bool, std::string> is_newer(std::string_view candidate, std::string_view current) {
  auto next = framework::parse_version(candidate);
  if (!next) return std::unexpected("release version " + std::string(candidate) + " is not a semantic version");
  auto running = framework::parse_version(current);
  if (!running) return std::unexpected("running version " + std::string(current) + " is not a semantic version");
  return *next > *running;
}

// For the steps after an offer, where a version that is not newer is a refusal;
// offer_from_manifest treats the same case as no update.
std::expected<void, std::string> newer_than_running(std::string_view version, const UpdaterContext& context) {
  auto newer = is_newer(version, context.current_version);
  if (!newer) return std::unexpected(newer.error());
  if (!*newer) {
    return std::unexpected("release " + std::string(version) + " is not newer than the running version " +
                           context.current_version);
  }
  return {};
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

std::expected<std::optional<UpdateOffer>, std::string> offer_from_manifest(const UpdateManifest& manifest,
                                                                           std::string_view current_version,
                                                                           std::string_view platform_key) {
  auto newer = is_newer(manifest.version, current_version);
  if (!newer) return std::unexpected(newer.error());
  // Decided before the platform lookup, so an old release that lacks a build for this platform
  // means no update instead of an error.
  if (!*newer) return std::optional<UpdateOffer>{};
  auto platform = manifest.platforms.find(std::string(platform_key));
  if (platform == manifest.platforms.end()) {
    return std::unexpected("release " + manifest.version + " has no build for " + std::string(platform_key));
  }
  return std::optional<UpdateOffer>{UpdateOffer{manifest.version, manifest.notes, manifest.published_at,
                                                platform->second.url, platform->second.signature}};
}

std::expected<std::optional<UpdateOffer>, std::string> check_for_update(const UpdaterContext& context) {
  if (context.endpoints.empty()) return std::unexpected(std::string("no update endpoints are configured"));
  // Kept so that the final error can name the trouble with each endpoint; dropped as soon as one
  // of them settles the question.
  std::vector<std::string> failures;
  for (const auto& endpoint : context.endpoints) {
    HttpGetOptions options;
    options.total_timeout = context.check_timeout;
    options.max_bytes = context.max_manifest_bytes;
    auto answer = http_get(endpoint, options);
    if (!answer) {
      failures.push_back(answer.error());
      continue;
    }
    // Ends the search at once, even when earlier endpoints failed. It must precede the range test,
    // which would let 204 through to the parser with no manifest to read.
    if (answer->status == 204) return std::optional<UpdateOffer>{};
    if (answer->status < 200 || answer->status >= 300) {
      failures.push_back(endpoint + " answered " + http_client::status_text(static_cast<int>(answer->status)));
      continue;
    }
    std::string_view text(reinterpret_cast<const char*>(answer->body.data()), answer->body.size());
    auto manifest = parse_update_manifest(text);
    if (!manifest) {
      failures.push_back(endpoint + ": invalid release manifest: " + manifest.error().to_string());
      continue;
    }
    auto offer = offer_from_manifest(*manifest, context.current_version, context.platform_key);
    // A manifest that parses can still be unusable, for instance without a build for this
    // platform; the next endpoint then gets its turn.
    if (!offer) {
      failures.push_back(endpoint + ": " + offer.error());
      continue;
    }
    // The offer may be empty here: a manifest whose version is not newer also decides, and later
    // endpoints are not asked.
    return offer;
  }
  return std::unexpected("update check failed: " + join(failures, "; "));
}

std::expected<VerifiedRelease, std::string> download_update(const UpdaterContext& context, const UpdateOffer& offer,
                                                            const DownloadProgress& progress, std::stop_token stop) {
  // An empty signature string counts as unsigned. Where unsigned releases are allowed, a signature
  // that is present is still checked.
  const bool signed_release = offer.signature && !offer.signature->empty();
  if (context.require_signed_version && !signed_release) {
    return std::unexpected("release " + offer.version + " is not signed");
  }
  // Calling an empty std::function would throw, so a missing check is reported here, before
  // anything is downloaded.
  if (signed_release && !context.verify_signature) {
    return std::unexpected(std::string("no public key is configured to check update signatures"));
  }
  // total_timeout stays unset, so a large file on a slow line may take its time and only the stall
  // limit ends it.
  HttpGetOptions options;
  options.max_bytes = context.max_download_bytes;
  options.stop = stop;
  options.on_start = [&](std::optional<std::uint64_t> length) {
    if (progress) progress({DownloadEvent::Kind::started, length, 0});
  };
  options.on_chunk = [&](std::size_t chunk) {
    if (progress) progress({DownloadEvent::Kind::progress, std::nullopt, chunk});
  };
  auto answer = http_get(offer.url, options);
  if (!answer) return std::unexpected("update download failed: " + answer.error());
  if (answer->status < 200 || answer->status >= 300) {
    return std::unexpected("update download failed: " + offer.url + " answered " +
                           http_client::status_text(static_cast<int>(answer->status)));
  }
  std::string version = offer.version;
  if (signed_release) {
    // The signature is checked over the exact bytes received, and the comment is parsed only after
    // that has succeeded.
    auto trusted = context.verify_signature(answer->body, *offer.signature);
    if (!trusted) {
      return std::unexpected("the signature of release " + offer.version + " is not valid: " + trusted.error());
    }
    auto named = signed_release_of(*trusted);
    if (!named) {
      return std::unexpected("the signature of release " + offer.version +
                             " does not name its release: " + named.error());
    }
    // A genuine signature is not enough: if the manifest offers 0.7.0 but links the file and
    // signature of 0.6.0, the check above passes and this comparison refuses it. Versions are
    // compared as text, so a different spelling of the same version is refused as well.
    if (named->version != offer.version || named->platform != context.platform_key) {
      return std::unexpected("the signature of release " + offer.version + " for " + context.platform_key +
                             " is for release " + named->version + " for " + named->platform);
    }
    version = std::move(named->version);
  }
  // Judges the signed version where there is one, otherwise the offer's. The finished event comes
  // after this last test, so a listener never sees it for a refused release.
  if (auto newer = newer_than_running(version, context); !newer) return std::unexpected(newer.error());
  if (progress) progress({DownloadEvent::Kind::finished, std::nullopt, 0});
  return VerifiedRelease{std::move(answer->body), std::move(version)};
}

std::expected<void, std::string> install_update(const UpdaterContext& context, const VerifiedRelease& release) {
  // Repeated because nothing ties the release to the context it was downloaded with; a refusal
  // here comes before the program file is touched.
  if (auto newer = newer_than_running(release.version, context); !newer) return std::unexpected(newer.error());
  if (auto replaced = replace_executable(context.executable, release.bytes); !replaced) {
    return std::unexpected("the update could not be installed: " + replaced.error());
  }
  return {};
}

}  // namespace quon::updater
