#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "revision_stream/stream_client.hpp"

namespace quon::revision_stream {

inline constexpr std::string_view kRevisionStreamPath = "/api/v1/workspace/revision/stream";

// GET of the stream path under the base (its trailing "/" removed); a bearer header whenever a
// token is given, an empty one too; no time-out, since only the idle limit bounds a live stream.
StreamRequest revision_request(std::string_view base_url, const std::optional<std::string>& token);

}  // namespace quon::revision_stream
