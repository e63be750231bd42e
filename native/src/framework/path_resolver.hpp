#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "framework/environment.hpp"

namespace quon::framework {

// The per-user folders the program uses. The app folders are the base folders joined
// with the application identifier. Every lookup fails with "unknown path" when its base is unknown.
class PathResolver {
 public:
  struct Bases {
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> config;   // XDG_CONFIG_HOME or ~/.config
    std::optional<std::filesystem::path> data;     // XDG_DATA_HOME or ~/.local/share
    std::optional<std::filesystem::path> cache;    // XDG_CACHE_HOME or ~/.cache
    std::optional<std::filesystem::path> runtime;  // XDG_RUNTIME_DIR
    std::optional<std::filesystem::path> temp;     // TMPDIR or /tmp
  };

  PathResolver(std::string identifier, Bases bases) : identifier_(std::move(identifier)), bases_(std::move(bases)) {}

  // XDG base directories from the environment; HOME, else the password database.
  static PathResolver from_environment(std::string identifier, const Environment& env);

  using PathResult = std::expected<std::filesystem::path, std::string>;

  PathResult home_dir() const { return need(bases_.home); }
  PathResult config_dir() const { return need(bases_.config); }
  PathResult data_dir() const { return need(bases_.data); }
  PathResult local_data_dir() const { return need(bases_.data); }
  PathResult cache_dir() const { return need(bases_.cache); }
  PathResult runtime_dir() const { return need(bases_.runtime); }
  PathResult temp_dir() const { return need(bases_.temp); }

  PathResult app_config_dir() const { return app(bases_.config); }
  PathResult app_data_dir() const { return app(bases_.data); }
  PathResult app_local_data_dir() const { return app(bases_.data); }
  PathResult app_cache_dir() const { return app(bases_.cache); }
  PathResult app_log_dir() const;

  const std::string& identifier() const { return identifier_; }
  const Bases& bases() const { return bases_; }

 private:
  static PathResult need(const std::optional<std::filesystem::path>& p);
  PathResult app(const std::optional<std::filesystem::path>& base) const;

  std::string identifier_;
  Bases bases_;
};

inline constexpr std::string_view kUnknownPath = "unknown path";

}  // namespace quon::framework
