/*
 * Decides from the serve state which program to run. read_cli_pointer loads the state and
 * classify_cli_pointer sorts it into found, missing or no pointer, calling check_form_marker for a
 * program that exists. From there resolve_cli_binary turns anything but a found program into an
 * error for the user, while cli_form_fallback and cli_form_info turn every case, errors included,
 * into an answer about the machine's form.
 */
#include "cli_spawn/cli_pointer.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "framework/fs.hpp"
#include "state_files/serve_state.hpp"

namespace quon::cli_spawn {

namespace {

void write_stderr_line(const std::string& text) {
  // The line break is joined on first, so text and break go out in a single call.
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool absent_or_empty(const std::optional<std::string>& value) { return !value || value->empty(); }

// Absolute, with links and relative parts resolved; fails when the path cannot be opened.
std::expected<std::filesystem::path, std::string> canonical_path(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it must be released with
  // free.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::unexpected(framework::os_error_text(errno));
  return std::filesystem::path(resolved.get());
}

// Whole components: a shared text prefix that ends inside a component does not count.
bool lies_inside(const std::filesystem::path& inner, const std::filesystem::path& root) {
  // "/opt/quon-old" is not inside "/opt/quon", because "quon-old" and "quon" differ as components;
  // a folder does lie inside itself.
  auto i = inner.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++i) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (i == inner.end() || *i != *r) return false;
  }
  return true;
}

// Any failure of stat counts as absent, a dangling link or an unsearchable folder included.
bool exists_at(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::expected<void, std::string> check_form_marker(const records::ServeState& state) {
  // Without a marker, or with "dev", the other fields are not looked at.
  if (!state.install_form || *state.install_form == "dev") return {};
  const std::string& form = *state.install_form;
  if (form != "release") return std::unexpected("install_form 取值非法：" + form + "（应为 dev 或 release）");

  if (absent_or_empty(state.install_root)) return std::unexpected("形态标记 install_form=release 但缺 install_root");
  if (absent_or_empty(state.quon_bin)) return std::unexpected("形态标记 install_form=release 但缺 quon_bin 指针");
  if (absent_or_empty(state.cli_version)) return std::unexpected("形态标记 install_form=release 但缺 cli_version");

  // Both paths are resolved before they are compared; otherwise a link or ".." could make a
  // program outside the root look as if it were inside, or the reverse.
  auto bin = canonical_path(*state.quon_bin);
  if (!bin) return std::unexpected("quon_bin 无法解析（" + *state.quon_bin + "）：" + bin.error());
  auto root = canonical_path(*state.install_root);
  if (!root) return std::unexpected("install_root 无法解析（" + *state.install_root + "）：" + root.error());
  if (!lies_inside(*bin, *root)) {
    return std::unexpected("quon_bin（" + bin->string() + "）不在 install_root（" + root->string() + "）内");
  }
  return {};
}

std::expected<CliPointer, std::string> classify_cli_pointer(const std::optional<records::ServeState>& state) {
  if (!state || !state->quon_bin) return CliNoPointer{};
  const std::string& path = *state->quon_bin;
  // Existence comes before the marker check, so a stale pointer is answered as missing and not as
  // a marker that failed to resolve.
  if (!exists_at(path)) return CliMissing{path};
  if (auto valid = check_form_marker(*state); !valid) {
    return std::unexpected("本机 CLI 形态标记校验失败：" + valid.error());
  }
  return CliFound{path};
}

std::expected<CliPointer, std::string> read_cli_pointer(const framework::AppHandle& app) {
  auto state = state_files::read_serve_state(app);
  if (!state) {
    write_stderr_line("serve_state 读取失败（按无 quon_bin 指针处理）: " + state.error());
    return classify_cli_pointer(std::nullopt);
  }
  return classify_cli_pointer(*state);
}

std::expected<std::filesystem::path, std::string> resolve_cli_binary(const framework::AppHandle& app) {
  auto pointer = read_cli_pointer(app);
  if (!pointer) return std::unexpected(pointer.error());
  // The path is handed on as recorded; the resolved form serves only the marker check.
  if (const auto* found = std::get_if<CliFound>(&*pointer)) return std::filesystem::path(found->path);
  if (const auto* missing = std::get_if<CliMissing>(&*pointer)) {
    return std::unexpected("本机 CLI 指针已失效：serve_state 记录的 quon_bin（" + missing->path.value_or("") +
                           "）不存在——请重新运行 `quon serve start`，或重装 quon CLI 后再试。");
  }
  return std::unexpected(std::string("未找到 quon 命令行工具（serve_state 无 quon_bin 指针）"));
}

// Lets the form query answer even when classification failed. The missing case is chosen because
// cli_form_info maps it to a controller, whereas no pointer would make the machine a desktop.
CliPointer cli_form_fallback(const std::expected<CliPointer, std::string>& pointer) {
  if (pointer) return *pointer;
  write_stderr_line("形态查询：本机 CLI 形态标记校验失败（按主控机形态处理，不裁面）: " + pointer.error());
  return CliMissing{std::nullopt};
}

records::CliFormInfo cli_form_info(const CliPointer& pointer) {
  if (const auto* found = std::get_if<CliFound>(&pointer)) {
    return {true, found->path, records::DeploymentRole::controller};
  }
  // A pointer whose program is gone still marks a controller; only the lack of any pointer gives
  // desktop.
  if (std::holds_alternative<CliMissing>(pointer)) return {false, std::nullopt, records::DeploymentRole::controller};
  return {false, std::nullopt, records::DeploymentRole::desktop};
}

}  // namespace quon::cli_spawn
