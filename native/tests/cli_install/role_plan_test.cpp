/*
 * Tests the planning of role steps as pure functions, without a program or files. One table maps
 * role, mode and binding to the exact ordered argument lists; the other test checks how a recorded
 * service state becomes the binding that such a plan takes.
 */
#include "cli_install/role_plan.hpp"

#include <gtest/gtest.h>

namespace {

using quon::cli_install::plan_role_steps;
using quon::cli_install::RoleStep;
using quon::cli_install::serve_binding;
using quon::cli_install::ServeBinding;
using quon::records::DeploymentRole;
using quon::records::RoleApplyMode;
using quon::records::ServeState;

// An absent binding stands for no recorded state and is distinct from a binding with port 0.
struct PlanCase {
  std::string name;
  DeploymentRole role;
  RoleApplyMode mode;
  std::optional<ServeBinding> binding;
  std::vector<RoleStep> steps;
};

const RoleStep kProfile{"profile", "use", "quon-agent"};
const RoleStep kUninstall{"serve", "uninstall", "--all"};

TEST(PlanRoleSteps, FollowsRoleModeAndBinding) {
  // Port 0 must still be written as "--port 0", while an absent binding leaves out both options.
  // 65535 is the largest 16-bit port. The desktop rows pass a binding and expect it to have no
  // effect.
  const std::vector<PlanCase> cases = {
      {"controller ensure, lan",
       DeploymentRole::controller,
       RoleApplyMode::ensure,
       ServeBinding{true, 9719},
       {kProfile, {"serve", "start", "--lan", "--port", "9719"}}},
      {"controller ensure, loopback",
       DeploymentRole::controller,
       RoleApplyMode::ensure,
       ServeBinding{false, 80},
       {kProfile, {"serve", "start", "--port", "80"}}},
      {"controller ensure, port 0",
       DeploymentRole::controller,
       RoleApplyMode::ensure,
       ServeBinding{false, 0},
       {kProfile, {"serve", "start", "--port", "0"}}},
      {"controller ensure, no state",
       DeploymentRole::controller,
       RoleApplyMode::ensure,
       std::nullopt,
       {kProfile, {"serve", "start"}}},
      {"controller reinstall, no state",
       DeploymentRole::controller,
       RoleApplyMode::reinstall,
       std::nullopt,
       {kUninstall, kProfile, {"serve", "start"}}},
      {"controller reinstall, highest port",
       DeploymentRole::controller,
       RoleApplyMode::reinstall,
       ServeBinding{true, 65535},
       {kUninstall, kProfile, {"serve", "start", "--lan", "--port", "65535"}}},
      {"desktop ensure", DeploymentRole::desktop, RoleApplyMode::ensure, ServeBinding{true, 9719}, {}},
      {"desktop reinstall", DeploymentRole::desktop, RoleApplyMode::reinstall, ServeBinding{true, 9719}, {kUninstall}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares whole vectors, so order counts: uninstall comes before the profile step, and start
    // comes last.
    EXPECT_EQ(plan_role_steps(c.role, c.mode, c.binding), c.steps);
  }
}

TEST(ServeBinding, LanOnlyForExactlyAllAddresses) {
  struct Case {
    std::string bind_host;
    bool lan;
  };
  // Blanks on either side, the IPv6 form "::" and an empty host all have to give false.
  for (const Case& c : std::vector<Case>{{"0.0.0.0", true},
                                         {"127.0.0.1", false},
                                         {"0.0.0.0 ", false},
                                         {" 0.0.0.0", false},
                                         {"::", false},
                                         {"", false}}) {
    SCOPED_TRACE(c.bind_host);
    ServeState state;
    state.bind_host = c.bind_host;
    state.data_port = 9719;
    // Differs from the data port, so reading the wrong field would give 18789 and fail the
    // comparison.
    state.korvel_port = 18789;
    EXPECT_EQ(serve_binding(state), (ServeBinding{c.lan, 9719}));
  }
  // No state gives no binding, not one with default values.
  EXPECT_EQ(serve_binding(std::nullopt), std::nullopt);
}

}  // namespace
