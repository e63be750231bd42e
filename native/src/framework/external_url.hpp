#pragma once

#include <string>
#include <string_view>

namespace quon::framework {

// What the system opener is handed for a URL the opener's scope allows. A mailto: URL keeps its
// addresses and only the fields subject, body, cc and bcc: a mail client honours others such as
// attach, which would send a local file with the mail. Any other URL is handed on unchanged.
std::string opener_form(std::string_view url);

}  // namespace quon::framework
