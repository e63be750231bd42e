#pragma once

#include <string>
#include <string_view>

#include "framework/environment.hpp"

namespace quon::cli_install {

// QUON_INSTALL_BASE_URL when it is set, valid UTF-8 and not blank, with the white space around
// it and every trailing "/" removed; otherwise the built-in location. Never ends in "/".
std::string install_base_url(const framework::Environment& env, std::string_view built_in);

}  // namespace quon::cli_install
