#pragma once

// What a freshly configured machine holds before the desktop program changes anything: the
// language-model catalog, the business profile of a Ningbo machine-tool exporter, the built-in mail
// templates, skills and scheduled jobs. A scenario's "settings" object replaces any top-level key.

#include <nlohmann/json.hpp>

namespace fake_cli {

nlohmann::ordered_json default_settings();

}  // namespace fake_cli
