/*
 * Works out the per-user base folders once, from the environment with fallbacks under the home
 * folder, and answers later lookups from the stored result. A base that could not be found stays
 * empty and becomes an error only when it is asked for.
 */
#include "framework/path_resolver.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace quon::framework {

namespace {

// A relative value counts as unset, as the XDG specification asks, so the caller's fallback
// applies.
std::optional<std::filesystem::path> absolute_var(const Environment& env, std::string_view name) {
  auto value = env.non_empty(name);
  if (!value) return std::nullopt;
  std::filesystem::path p(*value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> password_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked.
  // pw_dir points into buffer and must be copied before this function returns.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result || !result->pw_dir ||
      !*result->pw_dir) {
    return std::nullopt;
  }
  return std::filesystem::path(result->pw_dir);
}

}  // namespace

PathResolver PathResolver::from_environment(std::string identifier, const Environment& env) {
  Bases b;
  // An empty HOME leaves home unknown; the password database is asked only when HOME is not set at
  // all.
  if (auto home = env.get("HOME")) {
    if (!home->empty()) b.home = std::filesystem::path(*home);
  } else {
    b.home = password_home();
  }
  auto under_home = [&](std::string_view rel) -> std::optional<std::filesystem::path> {
    if (!b.home) return std::nullopt;
    return *b.home / rel;
  };
  b.config = absolute_var(env, "XDG_CONFIG_HOME");
  if (!b.config) b.config = under_home(".config");
  b.data = absolute_var(env, "XDG_DATA_HOME");
  if (!b.data) b.data = under_home(".local/share");
  b.cache = absolute_var(env, "XDG_CACHE_HOME");
  if (!b.cache) b.cache = under_home(".cache");
  // There is no fallback here, so the runtime folder can stay unknown.
  b.runtime = absolute_var(env, "XDG_RUNTIME_DIR");
  b.temp = absolute_var(env, "TMPDIR");
  if (!b.temp) b.temp = std::filesystem::path("/tmp");
  return PathResolver(std::move(identifier), std::move(b));
}

PathResolver::PathResult PathResolver::need(const std::optional<std::filesystem::path>& p) {
  if (!p) return std::unexpected(std::string(kUnknownPath));
  return *p;
}

PathResolver::PathResult PathResolver::app(const std::optional<std::filesystem::path>& base) const {
  if (!base) return std::unexpected(std::string(kUnknownPath));
  return *base / identifier_;
}

PathResolver::PathResult PathResolver::app_log_dir() const {
  auto dir = app(bases_.data);
  if (!dir) return dir;
  return *dir / "logs";
}

}  // namespace quon::framework
