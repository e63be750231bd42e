#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "json/codec.hpp"
#include "records/enums.hpp"

namespace quon::records {

struct InstallRoleRecord {
  DeploymentRole role = DeploymentRole::controller;
  std::string chosen_at;

  friend bool operator==(const InstallRoleRecord&, const InstallRoleRecord&) = default;
};

// install_role.json: four lines, two-space indent, no final line break.
std::string write_install_role_record(const InstallRoleRecord& record);
// The answer of load_install_role: the compact record, or null.
std::string install_role_record_value(const std::optional<InstallRoleRecord>& record);

}  // namespace quon::records

namespace quon::json {

template <>
struct RecordTraits<records::InstallRoleRecord> {
  using R = records::InstallRoleRecord;
  static constexpr std::string_view name = "InstallRoleRecord";
  static constexpr auto fields = std::make_tuple(required("role", &R::role), required("chosenAt", &R::chosen_at));
};

}  // namespace quon::json
