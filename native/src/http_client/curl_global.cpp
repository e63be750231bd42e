/*
 * Runs libcurl's global start and its TLS check once under a flag; later callers get that first
 * result, even a failure, without a retry.
 */
#include "http_client/curl_global.hpp"

#include <curl/curl.h>

#include <mutex>

namespace quon::http_client {

bool curl_global_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    if (ok) {
      const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
      ok = info && (info->features & CURL_VERSION_SSL);
    }
  });
  return ok;
}

}  // namespace quon::http_client
