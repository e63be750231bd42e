/*
 * Describes the state that the local services publish, and how it is read from JSON. The token,
 * the host and both ports are required; the remaining fields may be none. Keys of more than one
 * word are accepted in camelCase and, through an alias, in snake_case.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "json/codec.hpp"

namespace quon::records {

// What the local services publish in serve.json; profile always comes from active_profile.
struct ServeState {
  std::string token;
  std::string bind_host;
  // Sixteen bits cover the whole port range, 0 to 65535. Zero is only the value of a state built
  // in code, since the key is required in JSON.
  std::uint16_t korvel_port = 0;
  std::uint16_t data_port = 0;
  std::optional<std::string> quon_bin;
  std::optional<std::string> install_form;
  std::optional<std::string> install_root;
  std::optional<std::string> cli_version;
  std::optional<std::string> min_client_version;
  std::optional<std::string> profile;

  friend bool operator==(const ServeState&, const ServeState&) = default;
};

}  // namespace quon::records

namespace quon::json {

template <>
struct RecordTraits<records::ServeState> {
  using R = records::ServeState;
  static constexpr std::string_view name = "ServeState";
  // token and profile need no alias, because a single word reads the same in both styles. A new
  // key of several words needs one if the snake_case spelling is to be accepted too.
  static constexpr auto fields =
      std::make_tuple(required("token", &R::token), required("bindHost", &R::bind_host).with_alias("bind_host"),
                      required("korvelPort", &R::korvel_port).with_alias("korvel_port"),
                      required("dataPort", &R::data_port).with_alias("data_port"),
                      optional("quonBin", &R::quon_bin).with_alias("quon_bin"),
                      optional("installForm", &R::install_form).with_alias("install_form"),
                      optional("installRoot", &R::install_root).with_alias("install_root"),
                      optional("cliVersion", &R::cli_version).with_alias("cli_version"),
                      optional("minClientVersion", &R::min_client_version).with_alias("min_client_version"),
                      optional("profile", &R::profile));
};

}  // namespace quon::json
