/*
 * Sends requests to the data service and turns each outcome into body text or a DataServiceError.
 * service_request builds the request in every case; the blocking calls then go through exchange,
 * while the loop variant hands the request to the loop client. Both routes end in body_result, so
 * a status is judged the same way on either. Getting no response at all becomes a network error.
 */
#include "data_service/transport.hpp"

#include "data_service/error_model.hpp"
#include "data_service/service_url.hpp"
#include "http_client/client.hpp"
#include "http_client/loop_client.hpp"

namespace quon::data_service {

namespace {

using records::DataServiceErrorKind;

// A request to the service; the payload's headers come before the token's.
http_client::Request service_request(std::string_view method, std::string_view base, std::string_view path,
                                     std::optional<std::string> body, const std::optional<std::string>& token,
                                     std::chrono::milliseconds timeout) {
  http_client::Request request;
  request.method = std::string(method);
  request.url = service_url(base, path);
  request.timeout = timeout;
  // Makes the client refuse a longer body; body_result recognises that by the body_too_large kind.
  request.max_body_bytes = kMaxAnswerText;
  if (body) {
    request.body = std::move(body);
    request.headers.push_back({"Content-Type", "application/json"});
  }
  if (token) request.headers.push_back({"Authorization", "Bearer " + *token});
  return request;
}

// Any method other than these two counts as a write, so a new one gets the wording for a possibly
// completed write by default.
bool is_write(std::string_view method) { return method != "GET" && method != "HEAD"; }

// A 2xx answer gives its body; any other status its error, whether or not the body could be read.
BodyResult body_result(int status, std::expected<std::string, http_client::Error> body, bool after_write) {
  if (status >= 200 && status <= 299) {
    if (!body) {
      if (body.error().kind == http_client::ErrorKind::body_too_large) {
        return std::unexpected(answer_too_large(after_write));
      }
      return std::unexpected(own_error(DataServiceErrorKind::network, "response read failed: " + body.error().message));
    }
    return std::move(*body);
  }
  // An unreadable or oversized error body is passed as empty text, so the status still decides the
  // kind and the detail falls back to the status text.
  return std::unexpected(error_from_response(status, body ? std::string_view(*body) : std::string_view()));
}

BodyResult exchange(http_client::Request request) {
  // Read before the move below, after which request.method can't be relied on.
  const bool after_write = is_write(request.method);
  auto response = http_client::default_redirect_client().send(std::move(request));
  if (!response) return std::unexpected(own_error(DataServiceErrorKind::network, response.error().message));
  int status = response->status();
  return body_result(status, response->text(), after_write);
}

std::string_view method_name(SendMethod method) {
  switch (method) {
    case SendMethod::put:
      return "PUT";
    case SendMethod::patch:
      return "PATCH";
    case SendMethod::post:
      return "POST";
  }
  // Reached only by a value outside the enumerators, which a cast can produce.
  return "POST";
}

}  // namespace

// Both texts spell out the 16 MiB limit, so they must change together with kMaxAnswerText.
records::DataServiceError answer_too_large(bool after_write) {
  if (after_write) {
    return own_error(DataServiceErrorKind::network, "数据服务的应答超过 16 MiB 上限，已拒收；写入可能已生效");
  }
  return own_error(DataServiceErrorKind::http_error, "数据服务的应答超过 16 MiB 上限，已拒收");
}

BodyResult data_service_get(std::string_view base, std::string_view path, const std::optional<std::string>& token,
                            std::chrono::milliseconds timeout) {
  return exchange(service_request("GET", base, path, std::nullopt, token, timeout));
}

void data_service_get_on_loop(http_client::LoopClient& loop, std::string_view base, std::string_view path,
                              const std::optional<std::string>& token, std::function<void(BodyResult)> done,
                              std::chrono::milliseconds timeout) {
  // The views are copied into the request here, so base and path need not outlive this call
  // although the answer comes later.
  loop.send(service_request("GET", base, path, std::nullopt, token, timeout),
            [done = std::move(done)](std::expected<http_client::BufferedResponse, http_client::Error> response) {
              if (!response) {
                done(std::unexpected(own_error(DataServiceErrorKind::network, response.error().message)));
                return;
              }
              done(body_result(response->status, response->text(), /*after_write=*/false));
            });
}

BodyResult data_service_send_json(SendMethod method, std::string_view base, std::string_view path,
                                  const json::Json& payload, const std::optional<std::string>& token,
                                  std::chrono::milliseconds timeout) {
  return exchange(service_request(method_name(method), base, path, json::dump_compact(payload), token, timeout));
}

}  // namespace quon::data_service
