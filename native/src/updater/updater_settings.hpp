#pragma once

#include <expected>
#include <string>
#include <vector>

#include "framework/environment.hpp"
#include "json/json_value.hpp"

namespace quon::updater {

// The updater's settings as the application configuration carries them.
struct UpdaterSettings {
  bool active = true;
  std::vector<std::string> endpoints;  // release manifests, tried in this order
  std::string pubkey;                  // base64 of the two-line minisign public key file
  bool require_signed_version = true;
  std::string windows_install_mode = "passive";
};

// Our own release channel and key.
const UpdaterSettings& app_updater_settings();

// The settings object in its key order (active, endpoints, pubkey, requireSignedVersion, windows).
json::OrderedJson updater_settings_json(const UpdaterSettings& settings);

// Names loopback manifest addresses (comma-separated) that replace the endpoints, so that a test
// can serve releases from this machine; it cannot send the program anywhere else. A test door:
// read only when the program was started with --automation.
inline constexpr std::string_view kEndpointsVariable = "QUON_UPDATER_ENDPOINTS";

// The endpoints in effect: the settings' unless the test door is open and the variable is set;
// then the variable's when every address in it is loopback, an error when it names any other host.
std::expected<std::vector<std::string>, std::string> effective_endpoints(const UpdaterSettings& settings,
                                                                         const framework::Environment& env,
                                                                         bool test_door_open);

bool is_loopback_http_url(std::string_view url);

}  // namespace quon::updater
