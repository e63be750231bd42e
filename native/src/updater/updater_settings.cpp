/*
 * Supplies the built-in updater settings, writes settings as JSON and decides which manifest
 * addresses are used. The configured endpoints apply unless the test door is open and the
 * environment variable lists replacements, each of which must pass the loopback check.
 */
#include "updater/updater_settings.hpp"

namespace quon::updater {

// The settings are built on the first call and live until the program ends, so callers may keep
// the reference.
const UpdaterSettings& app_updater_settings() {
  // Base64 of the minisign public key file that release signatures must verify against.
  static const UpdaterSettings settings{
      true,
      {"https://dl.quonapp.com/channels/desktop/latest.json",
       "https://github.com/quonapp/quon-desktop/releases/download/quon-desktop-latest/latest.json"},
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUVDMUQ3RTIwNDRDQkU5RgpSV1Nmdmt3RTR0ZkJydktoYUV3QksrT0JV"
      "WW44SWNBRDFidUNPSmZuU0FUZHp1eXVia29FYlRDTwo=",
      true,
      "passive",
  };
  return settings;
}

json::OrderedJson updater_settings_json(const UpdaterSettings& settings) {
  json::OrderedJson out = json::OrderedJson::object();
  out["active"] = settings.active;
  out["endpoints"] = settings.endpoints;
  out["pubkey"] = settings.pubkey;
  out["requireSignedVersion"] = settings.require_signed_version;
  out["windows"] = json::OrderedJson{{"installMode", settings.windows_install_mode}};
  return out;
}

bool is_loopback_http_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://"))
    rest = url.substr(7);
  else if (url.starts_with("https://"))
    rest = url.substr(8);
  else
    return false;
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.starts_with("[")) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    // Only a port may follow the bracket, so "[::1].example.com" is refused.
    if (!after.empty() && !after.starts_with(":")) return false;
    host = host.substr(0, close + 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::expected<std::vector<std::string>, std::string> effective_endpoints(const UpdaterSettings& settings,
                                                                         const framework::Environment& env,
                                                                         bool test_door_open) {
  if (!test_door_open) return settings.endpoints;
  auto value = env.non_empty(kEndpointsVariable);
  if (!value) return settings.endpoints;
  std::vector<std::string> endpoints;
  std::string_view rest = *value;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) {
      if (!is_loopback_http_url(item)) {
        // One foreign address rejects the whole list; there is no fallback to the valid ones.
        return std::unexpected(std::string(kEndpointsVariable) + " may only name loopback addresses, not " +
                               std::string(item));
      }
      endpoints.emplace_back(item);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // A value of just commas and spaces names nothing and counts as unset.
  if (endpoints.empty()) return settings.endpoints;
  return endpoints;
}

}  // namespace quon::updater
