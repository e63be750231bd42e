/*
 * Holds the page's configuration and its JSON form, with camelCase keys. Fields differ in what a
 * missing key means: some are required, others fall back to a default or to none. The default
 * service URL is kept in one constant that both the struct and the codec use.
 */
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "json/codec.hpp"

namespace quon::records {

inline constexpr std::string_view kDefaultDataServiceUrl = "http://127.0.0.1:9719";

// The page's configuration; the native side stores it and reads only dataServiceUrl.
struct QuonConfig {
  std::string gateway_url;
  std::string device_name;
  std::string display_name;
  bool has_auth_token = false;
  std::optional<std::string> last_connected_at;
  std::optional<std::string> theme;
  // Starts from the same constant as default_data_service_url, so a config built in code agrees
  // with one read from JSON without the key.
  std::string data_service_url{kDefaultDataServiceUrl};
  std::optional<std::string> profile;

  friend bool operator==(const QuonConfig&, const QuonConfig&) = default;
};

// A function because the field table takes the address of something that makes the default.
inline std::string default_data_service_url() { return std::string(kDefaultDataServiceUrl); }

}  // namespace quon::records

namespace quon::json {

template <>
struct RecordTraits<records::QuonConfig> {
  using R = records::QuonConfig;
  static constexpr std::string_view name = "QuonConfig";
  // theme and profile both default to none, but only profile is left out of the written JSON when
  // it is none.
  static constexpr auto fields =
      std::make_tuple(required("gatewayUrl", &R::gateway_url), required("deviceName", &R::device_name),
                      required("displayName", &R::display_name), required("hasAuthToken", &R::has_auth_token),
                      optional("lastConnectedAt", &R::last_connected_at),
                      defaulted("theme", &R::theme, &none_default<std::optional<std::string>>),
                      defaulted("dataServiceUrl", &R::data_service_url, &records::default_data_service_url),
                      defaulted("profile", &R::profile, &none_default<std::optional<std::string>>).omitted_when_none());
};

}  // namespace quon::json
