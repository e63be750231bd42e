#pragma once

#include <string>

namespace quon::cli_install {

// Where releases of the command-line program are published and the key that signs their
// manifest. The shipped values come from the build; QUON_INSTALL_BASE_URL still overrides
// the location at run time.
struct ReleaseSettings {
  std::string base_url;
  std::string public_key;
};

ReleaseSettings shipped_release_settings();

// The settings the install command uses: the shipped ones unless replaced.
ReleaseSettings release_settings();
// Replaces the settings for the rest of the process (test doors and tests only).
void use_release_settings(ReleaseSettings settings);

}  // namespace quon::cli_install
