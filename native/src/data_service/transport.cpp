#include "data_service/transport.hpp"

#include "data_service/error_model.hpp"
#include "data_service/service_url.hpp"
#include "http_client/client.hpp"

namespace quon::data_service {

namespace {

using records::DataServiceErrorKind;

BodyResult exchange(http_client::Request request, const std::optional<std::string>& token) {
  if (token) request.headers.push_back({"Authorization", "Bearer " + *token});
  auto response = http_client::default_redirect_client().send(std::move(request));
  if (!response) return std::unexpected(own_error(DataServiceErrorKind::network, response.error().message));
  int status = response->status();
  auto body = response->text();
  if (status >= 200 && status <= 299) {
    if (!body) {
      return std::unexpected(own_error(DataServiceErrorKind::network, "response read failed: " + body.error().message));
    }
    return std::move(*body);
  }
  return std::unexpected(error_from_response(status, body ? std::string_view(*body) : std::string_view()));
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
  return "POST";
}

}  // namespace

BodyResult data_service_get(std::string_view base, std::string_view path, const std::optional<std::string>& token,
                            std::chrono::milliseconds timeout) {
  http_client::Request request;
  request.url = service_url(base, path);
  request.timeout = timeout;
  return exchange(std::move(request), token);
}

BodyResult data_service_send_json(SendMethod method, std::string_view base, std::string_view path,
                                  const json::Json& payload, const std::optional<std::string>& token,
                                  std::chrono::milliseconds timeout) {
  http_client::Request request;
  request.method = std::string(method_name(method));
  request.url = service_url(base, path);
  request.timeout = timeout;
  request.body = json::dump_compact(payload);
  request.headers.push_back({"Content-Type", "application/json"});
  return exchange(std::move(request), token);
}

}  // namespace quon::data_service
