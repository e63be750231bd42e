/*
 * Builds the stream request; a base ending in two slashes loses both, so just the path's own
 * leading slash separates the two parts.
 */
#include "revision_stream/revision_request.hpp"

namespace quon::revision_stream {

StreamRequest revision_request(std::string_view base_url, const std::optional<std::string>& token) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  StreamRequest request{std::string(base_url) + std::string(kRevisionStreamPath), {}, std::nullopt};
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
  return request;
}

}  // namespace quon::revision_stream
