/*
 * Carries out a role change by running the program with the planned arguments. apply_role reads
 * the serve state, derives the binding a controller must keep, asks plan_role_steps for the steps,
 * finds the program and runs them in order, collecting each outcome. The state has to be read
 * before the first step, because an uninstall step may come first.
 */
#include "cli_install/role_apply.hpp"

#include <sys/stat.h>

#include "cli_install/install_cli.hpp"
#include "cli_install/role_plan.hpp"
#include "cli_spawn/cli_pointer.hpp"
#include "cli_spawn/cli_subcommand.hpp"
#include "state_files/quon_home_dir.hpp"
#include "state_files/serve_state.hpp"
#include "text/utf8.hpp"

namespace quon::cli_install {

namespace {

// Follows links, so a dangling one counts as absent; anything other than a directory is accepted.
bool is_existing_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

std::expected<std::filesystem::path, std::string> find_role_program(const framework::AppHandle& app) {
  auto pointer = cli_spawn::read_cli_pointer(app);
  if (!pointer) return std::unexpected(pointer.error());
  if (const auto* found = std::get_if<cli_spawn::CliFound>(&*pointer)) return std::filesystem::path(found->path);
  // A recorded program that has vanished is an error and does not fall through to the install
  // folder, which serves only when no pointer is recorded.
  if (const auto* missing = std::get_if<cli_spawn::CliMissing>(&*pointer)) {
    return std::unexpected("本机 CLI 指针已失效：serve_state 记录的 quon_bin（" + missing->path.value_or("") +
                           "）不存在——请重新运行 `quon serve start`，或重装 quon CLI 后再试。");
  }
  auto home = state_files::quon_home_dir(app);
  if (!home) return std::unexpected(home.error());
  auto installed = *home / "bin" / kExecutableName;
  if (is_existing_file(installed)) return installed;
  return std::unexpected("尚未安装 quon CLI（" + text::utf8_lossy(installed.native()) +
                         " 不存在）——请先完成「安装」步骤再注册服务");
}

std::expected<records::RoleApplyResult, std::string> apply_role(const framework::AppHandle& app,
                                                                records::DeploymentRole role,
                                                                records::RoleApplyMode mode) {
  // Read whatever the role, so a desktop role does not depend on the file being readable.
  auto state = state_files::read_serve_state(app);
  std::optional<ServeBinding> binding;
  if (role == records::DeploymentRole::controller) {
    if (!state) {
      return std::unexpected(
          "读取本机服务状态（serve.json）失败，无法复现既有的服务绑定与端口，已中止以免静默改动本机拓扑：" +
          state.error());
    }
    binding = serve_binding(*state);
  }

  records::RoleApplyResult result{role, mode, {}};
  auto steps = plan_role_steps(role, mode, binding);
  // A desktop role outside reinstall mode has no steps, so it succeeds even where no program is
  // installed.
  if (steps.empty()) return result;

  auto program = find_role_program(app);
  if (!program) return std::unexpected(program.error());

  for (auto& step : steps) {
    // Joined at once, so a step starts only after the one before has ended.
    auto joined = app.runtime().spawn_blocking(cli_spawn::run_role_step_task(*program, step)).join();
    if (!joined) return std::unexpected("spawn 任务 join 失败：" + joined.error());
    // The join and the run can each fail; either way the outcomes gathered so far are dropped and
    // only the error is returned.
    if (!*joined) return std::unexpected(joined->error());
    result.steps.push_back(records::RoleApplyStep{std::move(step), std::move(**joined)});
  }
  return result;
}

}  // namespace quon::cli_install
