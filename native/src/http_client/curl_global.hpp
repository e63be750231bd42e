#pragma once

namespace quon::http_client {

// Starts libcurl for the whole process on first use, from whichever thread asks first; false
// when it cannot start or has no TLS backend. Every transfer of the program asks here first.
bool curl_global_ready();

}  // namespace quon::http_client
