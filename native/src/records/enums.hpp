/*
 * Declares the enums shared by the records and the texts that stand for them in JSON. Each
 * EnumTraits holds a table with one text per enumerator, in the same order, so the position links
 * the two. A change to an enum therefore needs the same change in its table.
 */
#pragma once

#include <array>
#include <string_view>

#include "json/codec.hpp"

namespace quon::records {

enum class DeploymentRole { controller, desktop };
enum class RoleApplyMode { ensure, reinstall };
enum class SkillAction { enable, disable };
enum class DataViewType {
  task_board,
  task_leads,
  leads_list,
  lead_detail,
  mail_status,
  mail_domain_health,
  mail_weekly
};
enum class DataServiceErrorKind { network, unauthorized, upstream, not_found, http_error, invalid_input };
// The only enum here whose JSON texts differ from its enumerators: they use hyphens instead of
// underscores, so fetch_failed is "fetch-failed".
enum class InstallErrorCode {
  platform_unsupported,
  fetch_failed,
  manifest_invalid,
  signature_failed,
  checksum_failed,
  write_failed
};

}  // namespace quon::records

namespace quon::json {

template <>
struct EnumTraits<records::DeploymentRole> {
  static constexpr std::string_view name = "DeploymentRole";
  // Entry i names the enumerator with value i: desktop is 1, and names[1] is "desktop".
  static constexpr std::array<std::string_view, 2> names{"controller", "desktop"};
};

template <>
struct EnumTraits<records::RoleApplyMode> {
  static constexpr std::string_view name = "RoleApplyMode";
  static constexpr std::array<std::string_view, 2> names{"ensure", "reinstall"};
};

template <>
struct EnumTraits<records::SkillAction> {
  static constexpr std::string_view name = "SkillAction";
  static constexpr std::array<std::string_view, 2> names{"enable", "disable"};
};

template <>
struct EnumTraits<records::DataViewType> {
  static constexpr std::string_view name = "DataViewType";
  // The size must be raised along with a new enumerator. An array with fewer texts than its size
  // still compiles and leaves empty names at the end.
  static constexpr std::array<std::string_view, 7> names{
      "task_board", "task_leads", "leads_list", "lead_detail", "mail_status", "mail_domain_health", "mail_weekly"};
};

template <>
struct EnumTraits<records::DataServiceErrorKind> {
  static constexpr std::string_view name = "DataServiceErrorKind";
  static constexpr std::array<std::string_view, 6> names{"network",   "unauthorized", "upstream",
                                                         "not_found", "http_error",   "invalid_input"};
};

template <>
struct EnumTraits<records::InstallErrorCode> {
  static constexpr std::string_view name = "InstallErrorCode";
  static constexpr std::array<std::string_view, 6> names{"platform-unsupported", "fetch-failed",    "manifest-invalid",
                                                         "signature-failed",     "checksum-failed", "write-failed"};
};

}  // namespace quon::json
