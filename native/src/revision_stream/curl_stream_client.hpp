#pragma once

#include <memory>

#include "revision_stream/stream_client.hpp"

namespace quon::revision_stream {

// The process-wide stream client on libcurl: no proxy, redirects followed (at most 10 in a
// row), http and https only. Each request runs on its own multi handle so that a stop request
// wakes a wait for the head or for a chunk at once.
std::shared_ptr<StreamClient> curl_stream_client();

}  // namespace quon::revision_stream
