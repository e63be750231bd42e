#pragma once

// The data-service transport: one request on the shared client that follows redirects,
// answering the body text on a 2xx status and a DataServiceError otherwise.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_value.hpp"
#include "records/service_records.hpp"

namespace quon::http_client {
class LoopClient;
}

namespace quon::data_service {

using BodyResult = std::expected<std::string, records::DataServiceError>;

// The most the page gets of one answer, as text. A body larger than this is refused before it is
// read further, and so is a raw answer whose JSON string (escapes counted) would be: the page could
// not hold it, and every copy on the way costs as much again.
inline constexpr std::size_t kMaxAnswerText = std::size_t{16} << 20;

inline constexpr std::chrono::milliseconds kGetTimeout = std::chrono::seconds(15);
inline constexpr std::chrono::milliseconds kSendTimeout = std::chrono::seconds(20);

enum class SendMethod { put, patch, post };

// The error of a 2xx answer over kMaxAnswerText. After a write the service may have acted although
// its answer is refused, so that error reads as a lost answer (network), which the page never sends
// again blindly; after a read it is the service's fault (http_error) and retrying cannot help.
records::DataServiceError answer_too_large(bool after_write);

// A token, when given (an empty one too), travels as "Authorization: Bearer {token}".
BodyResult data_service_get(std::string_view base, std::string_view path, const std::optional<std::string>& token,
                            std::chrono::milliseconds timeout = kGetTimeout);

// The same request driven by the calling thread's loop client; done runs on that loop.
void data_service_get_on_loop(http_client::LoopClient& loop, std::string_view base, std::string_view path,
                              const std::optional<std::string>& token, std::function<void(BodyResult)> done,
                              std::chrono::milliseconds timeout = kGetTimeout);

// The payload goes as compact JSON with Content-Type application/json.
BodyResult data_service_send_json(SendMethod method, std::string_view base, std::string_view path,
                                  const json::Json& payload, const std::optional<std::string>& token,
                                  std::chrono::milliseconds timeout = kSendTimeout);

}  // namespace quon::data_service
