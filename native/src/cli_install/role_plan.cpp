/*
 * Turns role, mode and recorded binding into argument lists without running anything. apply_role
 * passes the answer of serve_binding to plan_role_steps and runs the lists in order.
 */
#include "cli_install/role_plan.hpp"

namespace quon::cli_install {

namespace {

RoleStep profile_step() { return {"profile", "use", "quon-agent"}; }

// With lan set and port 8080 the step is "serve start --lan --port 8080"; with no binding it is
// just "serve start".
RoleStep serve_start_step(const std::optional<ServeBinding>& binding) {
  RoleStep step{"serve", "start"};
  if (binding) {
    if (binding->lan) step.push_back("--lan");
    step.push_back("--port");
    step.push_back(std::to_string(binding->port));
  }
  return step;
}

RoleStep uninstall_step() { return {"serve", "uninstall", "--all"}; }

}  // namespace

std::optional<ServeBinding> serve_binding(const std::optional<records::ServeState>& state) {
  if (!state) return std::nullopt;
  return ServeBinding{state->bind_host == "0.0.0.0", state->data_port};
}

std::vector<RoleStep> plan_role_steps(records::DeploymentRole role, records::RoleApplyMode mode,
                                      const std::optional<ServeBinding>& binding) {
  using records::DeploymentRole;
  using records::RoleApplyMode;
  std::vector<RoleStep> steps;
  // Goes first, since after the start step it would remove what had just been set up.
  if (mode == RoleApplyMode::reinstall) steps.push_back(uninstall_step());
  if (role == DeploymentRole::controller) {
    steps.push_back(profile_step());
    steps.push_back(serve_start_step(binding));
  }
  return steps;
}

}  // namespace quon::cli_install
