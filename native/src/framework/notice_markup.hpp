#pragma once

#include <string>
#include <string_view>

namespace quon::framework {

// A desktop notice's text as the notification service's body markup: shown as written, so a
// "<a href=…>" or "<img src=…>" in text from outside is never a link or an image.
std::string notice_markup(std::string_view text);

}  // namespace quon::framework
