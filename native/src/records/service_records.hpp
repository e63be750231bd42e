/*
 * Defines the results and the error value of requests to the data service and the gateway, each
 * paired with the field table that gives its JSON form. The structs only carry data; required and
 * optional entries in the tables decide which members may be none. Key style varies between
 * records and even between those of one service, so the spelling in each table is part of the
 * contract.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "json/codec.hpp"
#include "records/enums.hpp"

namespace quon::records {

// The error value of the data-service request commands; written with keys in byte order,
// all seven always present.
struct DataServiceError {
  // Just the starting value of an error built in code; whoever fills the record must set the kind
  // that applies.
  DataServiceErrorKind kind = DataServiceErrorKind::network;
  std::string detail;
  std::optional<std::string> error_code;
  std::optional<std::string> error_source;
  std::optional<std::string> field_key;
  std::optional<std::string> lead_id;
  // Unlike the other optional members this is a number, so a present step 0 differs from none.
  std::optional<std::uint32_t> step;

  friend bool operator==(const DataServiceError&, const DataServiceError&) = default;
};

// A data view wrapped with its freshness. The outer fields are typed, while the content stays raw
// JSON whose shape depends on the view.
struct DataViewEnvelope {
  // Plain text rather than DataViewType, so the record can also hold a view name the enum does not
  // list.
  std::string type;
  std::optional<std::string> generated_at;
  json::Json data;
  bool stale = false;
  std::optional<std::string> stale_since;

  friend bool operator==(const DataViewEnvelope&, const DataViewEnvelope&) = default;
};

struct DataServiceLoginResult {
  std::string token;
  std::string expires_at;

  friend bool operator==(const DataServiceLoginResult&, const DataServiceLoginResult&) = default;
};

// Outcome of a probe. Only healthy is required, so an unhealthy result can carry an error text and
// leave the version fields at none.
struct DataServiceProbeResult {
  bool healthy = false;
  std::optional<std::string> version;
  std::optional<std::string> service;
  std::optional<std::string> min_client_version;
  std::optional<std::string> error;

  friend bool operator==(const DataServiceProbeResult&, const DataServiceProbeResult&) = default;
};

struct GatewayLoginResult {
  std::string token;

  friend bool operator==(const GatewayLoginResult&, const GatewayLoginResult&) = default;
};

struct WsTicketResult {
  std::string ticket;

  friend bool operator==(const WsTicketResult&, const WsTicketResult&) = default;
};

// Keeps two answers apart: whether the gateway was reached, and whether it wants authentication.
// Both start as false, so auth_required alone does not tell an open gateway from an unreached one.
struct GatewayProbeResult {
  bool reachable = false;
  bool auth_required = false;
  std::optional<std::string> status;

  friend bool operator==(const GatewayProbeResult&, const GatewayProbeResult&) = default;
};

}  // namespace quon::records

namespace quon::json {

template <>
struct RecordTraits<records::DataServiceError> {
  using R = records::DataServiceError;
  static constexpr std::string_view name = "DataServiceError";
  // The order here is not the written byte order, which would put detail first and kind fifth. The
  // writer has to sort the keys; relying on this tuple would give a different text.
  static constexpr auto fields = std::make_tuple(
      required("kind", &R::kind), required("detail", &R::detail), optional("error_code", &R::error_code),
      optional("error_source", &R::error_source), optional("field_key", &R::field_key),
      optional("lead_id", &R::lead_id), optional("step", &R::step));
};

template <>
struct RecordTraits<records::DataViewEnvelope> {
  using R = records::DataViewEnvelope;
  static constexpr std::string_view name = "DataViewEnvelope";
  // Keys are snake_case here, unlike the camelCase of the probe results.
  static constexpr auto fields = std::make_tuple(required("type", &R::type), optional("generated_at", &R::generated_at),
                                                 required("data", &R::data), required("stale", &R::stale),
                                                 optional("stale_since", &R::stale_since));
};

template <>
struct RecordTraits<records::DataServiceLoginResult> {
  using R = records::DataServiceLoginResult;
  static constexpr std::string_view name = "DataServiceLoginResult";
  static constexpr auto fields = std::make_tuple(required("token", &R::token), required("expires_at", &R::expires_at));
};

template <>
struct RecordTraits<records::DataServiceProbeResult> {
  using R = records::DataServiceProbeResult;
  static constexpr std::string_view name = "DataServiceProbeResult";
  // minClientVersion is the one key here that differs from its member name.
  static constexpr auto fields = std::make_tuple(
      required("healthy", &R::healthy), optional("version", &R::version), optional("service", &R::service),
      optional("minClientVersion", &R::min_client_version), optional("error", &R::error));
};

template <>
struct RecordTraits<records::GatewayLoginResult> {
  using R = records::GatewayLoginResult;
  static constexpr std::string_view name = "GatewayLoginResult";
  static constexpr auto fields = std::make_tuple(required("token", &R::token));
};

template <>
struct RecordTraits<records::WsTicketResult> {
  using R = records::WsTicketResult;
  static constexpr std::string_view name = "WsTicketResult";
  static constexpr auto fields = std::make_tuple(required("ticket", &R::ticket));
};

template <>
struct RecordTraits<records::GatewayProbeResult> {
  using R = records::GatewayProbeResult;
  static constexpr std::string_view name = "GatewayProbeResult";
  // authRequired is camelCase in JSON only; a reader looking for auth_required would not find it.
  static constexpr auto fields =
      std::make_tuple(required("reachable", &R::reachable), required("authRequired", &R::auth_required),
                      optional("status", &R::status));
};

}  // namespace quon::json
