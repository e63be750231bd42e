/*
 * Parses manifest text by the record traits in the header, and picks the platform key at compile
 * time from the target architecture.
 */
#include "updater/update_manifest.hpp"

namespace quon::updater {

json::JsonResult<UpdateManifest> parse_update_manifest(std::string_view text) {
  return json::parse_text<UpdateManifest>(text);
}

std::string_view current_platform_key() {
#if defined(__x86_64__)
  return "linux-amd64";
#elif defined(__aarch64__)
  return "linux-arm64";
#else
  return "linux-unknown";
#endif
}

}  // namespace quon::updater
