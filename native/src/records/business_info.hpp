/*
 * Defines the business profile and its product lines, and describes both to the JSON codec through
 * RecordTraits. The codec pairs each key with a member pointer, so the structs need no parsing
 * code of their own. A profile nests product lines, so writing or reading one uses both
 * descriptions.
 */
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "json/codec.hpp"

namespace quon::records {

// One entry of product_lines in the profile; it refuses unknown keys by its own trait, separately
// from the profile around it.
struct ProductLinePayload {
  std::string product_line_id;
  std::string name;
  std::vector<std::string> models;
  std::string hs_code;

  friend bool operator==(const ProductLinePayload&, const ProductLinePayload&) = default;
};

// The business profile relayed to the command-line program; keys it does not know are refused.
struct BusinessInfoPayload {
  std::string company_name_zh;
  std::string company_name_en;
  std::string brand_short;
  std::string business_description;
  std::vector<std::string> advantages;
  std::vector<ProductLinePayload> product_lines;
  std::vector<std::string> target_regions;
  std::vector<std::string> target_customer_types;

  friend bool operator==(const BusinessInfoPayload&, const BusinessInfoPayload&) = default;
};

// Compact JSON in declaration order, passed as one argument to the program.
std::string write_business_info_payload(const BusinessInfoPayload& payload);

}  // namespace quon::records

namespace quon::json {

template <>
struct RecordTraits<records::ProductLinePayload> {
  using R = records::ProductLinePayload;
  static constexpr std::string_view name = "ProductLinePayload";
  static constexpr bool deny_unknown_fields = true;
  // Each field is required, so adding one here makes payloads without that key invalid.
  static constexpr auto fields =
      std::make_tuple(required("product_line_id", &R::product_line_id), required("name", &R::name),
                      required("models", &R::models), required("hs_code", &R::hs_code));
};

template <>
struct RecordTraits<records::BusinessInfoPayload> {
  using R = records::BusinessInfoPayload;
  static constexpr std::string_view name = "BusinessInfoPayload";
  static constexpr bool deny_unknown_fields = true;
  // Listed in the same order as the struct's members. The payload is written in declaration order,
  // so moving an entry changes the text handed to the program.
  static constexpr auto fields = std::make_tuple(
      required("company_name_zh", &R::company_name_zh), required("company_name_en", &R::company_name_en),
      required("brand_short", &R::brand_short), required("business_description", &R::business_description),
      required("advantages", &R::advantages), required("product_lines", &R::product_lines),
      required("target_regions", &R::target_regions), required("target_customer_types", &R::target_customer_types));
};

}  // namespace quon::json
