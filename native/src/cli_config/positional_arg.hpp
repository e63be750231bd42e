#pragma once

// A value from the page that the command-line program receives as a positional argument (a
// profile, template, skill or scheduled-job name). One that begins with "-" would be read as an
// option ({"name":"--force"} becoming the flag --force), so reading it from the page refuses it
// with the command's argument error, before anything runs. The argument lists are fixed by the
// program's contract, so there is no "--" separator to put before it.

#include <string>
#include <utility>

#include "json/codec.hpp"

namespace quon::cli_config {

struct PositionalArg {
  std::string text;
};

}  // namespace quon::cli_config

namespace quon::json {

template <>
struct Codec<cli_config::PositionalArg> {
  static constexpr std::string_view expecting = "a value that does not begin with \"-\"";
  static JsonResult<cli_config::PositionalArg> from_value(const Json& v) {
    auto text = Codec<std::string>::from_value(v);
    if (!text) return std::unexpected(text.error());
    if (text->starts_with('-')) return std::unexpected(invalid_value(Unexpected::of_string(*text), expecting));
    return cli_config::PositionalArg{std::move(*text)};
  }
};

}  // namespace quon::json
