#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/enums.hpp"
#include "records/serve_state.hpp"

namespace quon::cli_install {

// How the local services are reached, as the serve state says; only a controller uses it.
struct ServeBinding {
  bool lan = false;
  std::uint16_t port = 0;

  friend bool operator==(const ServeBinding&, const ServeBinding&) = default;
};

// The arguments after quon.exe of one step.
using RoleStep = std::vector<std::string>;

// No binding without a state; lan exactly when bindHost is "0.0.0.0" as written.
std::optional<ServeBinding> serve_binding(const std::optional<records::ServeState>& state);

// The steps that put the machine into the role, in the order they run.
std::vector<RoleStep> plan_role_steps(records::DeploymentRole role, records::RoleApplyMode mode,
                                      const std::optional<ServeBinding>& binding);

}  // namespace quon::cli_install
