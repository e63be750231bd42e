#pragma once

#include <memory>

#include "revision_stream/stream_client.hpp"

namespace quon::revision_stream {

// Stream requests on the process-wide default-redirect client: no proxy, redirects followed,
// credentials kept from other origins. A stop request, or a wait that outlives its limit, ends
// the exchange at once.
std::shared_ptr<StreamClient> shared_client_stream();

}  // namespace quon::revision_stream
