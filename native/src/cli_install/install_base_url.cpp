/*
 * Picks the release location from the environment or, failing that, the built-in value;
 * install_cli appends names such as "/latest.json" to the answer, hence the stripping of slashes.
 */
#include "cli_install/install_base_url.hpp"

#include "text/utf8.hpp"

namespace quon::cli_install {

std::string install_base_url(const framework::Environment& env, std::string_view built_in) {
  if (auto configured = env.get("QUON_INSTALL_BASE_URL"); configured && text::is_valid_utf8(*configured)) {
    std::string base = text::trim_unicode_whitespace(*configured);
    if (!base.empty()) {
      while (!base.empty() && base.back() == '/') base.pop_back();
      return base;
    }
  }
  return std::string(built_in);
}

}  // namespace quon::cli_install
