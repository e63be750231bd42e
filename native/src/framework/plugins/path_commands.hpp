#pragma once

// The path module's decisions, free of the running application.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/path_resolver.hpp"
#include "json/json_value.hpp"

namespace quon::framework::plugins {

enum class BaseDirectory {
  audio = 1,
  cache,
  config,
  data,
  local_data,
  document,
  download,
  picture,
  public_dir,
  video,
  resource,
  temp,
  app_config,
  app_data,
  app_local_data,
  app_cache,
  app_log,
  desktop,
  executable,
  font,
  home,
  runtime,
  template_dir
};

// A number (1 = audio … 23 = template) or a name ("AppData", "appData", "app_data").
std::optional<BaseDirectory> base_directory_from(const json::Json& value);

// The folder, or the resolver's "unknown path".
std::expected<std::filesystem::path, std::string> resolve_directory(const PathResolver& paths, BaseDirectory dir,
                                                                    const std::filesystem::path& user_dirs_file);

// "a/./b/../c/" → "a/c"; "" → "."
std::string normalize_path(std::string_view path);
std::string join_paths(const std::vector<std::string>& parts);
std::expected<std::string, std::string> dirname_of(std::string_view path);
std::expected<std::string, std::string> extname_of(std::string_view path);
std::expected<std::string, std::string> basename_of(std::string_view path, std::optional<std::string_view> ext);

// One XDG user folder (XDG_DOWNLOAD_DIR, …) from a user-dirs.dirs text, with $HOME expanded.
std::optional<std::filesystem::path> user_dir_from(std::string_view file_text, std::string_view key,
                                                   const std::filesystem::path& home);

}  // namespace quon::framework::plugins
