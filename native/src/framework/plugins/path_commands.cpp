/*
 * Turns a request's folder name or number into a real path, and does text-only path work such as
 * joining and splitting. A folder value passes through base_directory_from to an enum value, which
 * resolve_directory answers from the PathResolver or, for the user's own folders, from the
 * user-dirs text with a default under home. The path functions share normalize_path, so they agree
 * on one form and do not look at the disk. Failures come back as an empty optional or an error
 * text.
 */
#include "framework/plugins/path_commands.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quon::framework::plugins {

namespace {

// Lets different spellings meet in one form: "App_Data", "app-data" and "appData" all become
// "appdata".
std::string squash_name(std::string_view name) {
  std::string out;
  // Read as unsigned char because std::tolower is undefined for the negative values a plain char
  // can hold for non-ASCII bytes.
  for (unsigned char c : name) {
    if (c != '_' && c != '-' && c != ' ') out += static_cast<char>(std::tolower(c));
  }
  return out;
}

struct UserDir {
  BaseDirectory dir;
  std::string_view key;
  std::string_view fallback;
};

// The folders a user can move; the fallback is joined to home when the user-dirs text has no
// usable entry for the key.
constexpr UserDir kUserDirs[] = {
    {BaseDirectory::audio, "XDG_MUSIC_DIR", "Music"},
    {BaseDirectory::document, "XDG_DOCUMENTS_DIR", "Documents"},
    {BaseDirectory::download, "XDG_DOWNLOAD_DIR", "Downloads"},
    {BaseDirectory::picture, "XDG_PICTURES_DIR", "Pictures"},
    {BaseDirectory::public_dir, "XDG_PUBLICSHARE_DIR", "Public"},
    {BaseDirectory::video, "XDG_VIDEOS_DIR", "Videos"},
    {BaseDirectory::desktop, "XDG_DESKTOP_DIR", "Desktop"},
    {BaseDirectory::template_dir, "XDG_TEMPLATES_DIR", "Templates"},
};

}  // namespace

std::optional<BaseDirectory> base_directory_from(const json::Json& value) {
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    // The bounds must match the enum, audio = 1 to template_dir = 23: 0 and 24 are refused, and a
    // new enumerator needs a higher limit here.
    if (n >= 1 && n <= 23) return static_cast<BaseDirectory>(n);
    return std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  // Keys must be written as squash_name leaves them, lower case without separators; an "app_data"
  // key here would not match anything.
  static constexpr std::pair<std::string_view, BaseDirectory> kNames[] = {
      {"audio", BaseDirectory::audio},
      {"cache", BaseDirectory::cache},
      {"config", BaseDirectory::config},
      {"data", BaseDirectory::data},
      {"localdata", BaseDirectory::local_data},
      {"document", BaseDirectory::document},
      {"download", BaseDirectory::download},
      {"picture", BaseDirectory::picture},
      {"public", BaseDirectory::public_dir},
      {"video", BaseDirectory::video},
      {"resource", BaseDirectory::resource},
      {"temp", BaseDirectory::temp},
      {"appconfig", BaseDirectory::app_config},
      {"appdata", BaseDirectory::app_data},
      {"applocaldata", BaseDirectory::app_local_data},
      {"appcache", BaseDirectory::app_cache},
      {"applog", BaseDirectory::app_log},
      {"desktop", BaseDirectory::desktop},
      {"executable", BaseDirectory::executable},
      {"font", BaseDirectory::font},
      {"home", BaseDirectory::home},
      {"runtime", BaseDirectory::runtime},
      {"template", BaseDirectory::template_dir},
  };
  auto name = squash_name(value.get<std::string>());
  for (const auto& [key, dir] : kNames) {
    if (name == key) return dir;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> user_dir_from(std::string_view text, std::string_view key,
                                                   const std::filesystem::path& home) {
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    // The key must start the line and be followed directly by '=', so a comment line or a longer
    // key with the same beginning is passed over.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // For "$HOME/Music", substr(5) leaves "/Music"; relative_path drops the slash, because joining
    // an absolute path would discard home and give "/Music".
    if (value.starts_with("$HOME")) return home / std::filesystem::path(value.substr(5)).relative_path();
    if (value.starts_with("/")) return std::filesystem::path(value);
    // The first line with the key decides: any other relative value ends the search, and
    // resolve_directory then uses its fallback.
    return std::nullopt;
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> resolve_directory(const PathResolver& paths, BaseDirectory dir,
                                                                    const std::filesystem::path& user_dirs_file) {
  switch (dir) {
    case BaseDirectory::cache:
      return paths.cache_dir();
    case BaseDirectory::config:
      return paths.config_dir();
    case BaseDirectory::data:
      return paths.data_dir();
    case BaseDirectory::local_data:
      return paths.local_data_dir();
    case BaseDirectory::temp:
      return paths.temp_dir();
    case BaseDirectory::app_config:
      return paths.app_config_dir();
    case BaseDirectory::app_data:
      return paths.app_data_dir();
    case BaseDirectory::app_local_data:
      return paths.app_local_data_dir();
    case BaseDirectory::app_cache:
      return paths.app_cache_dir();
    case BaseDirectory::app_log:
      return paths.app_log_dir();
    case BaseDirectory::home:
      return paths.home_dir();
    case BaseDirectory::runtime:
      return paths.runtime_dir();
    case BaseDirectory::font: {
      auto data = paths.data_dir();
      if (!data) return data;
      return *data / "fonts";
    }
    case BaseDirectory::resource: {
      std::error_code ec;
      // The link names the running program file, so resources are looked for in the folder that
      // holds it.
      auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
      if (ec) return std::unexpected(std::string(kUnknownPath));
      return self.parent_path();
    }
    case BaseDirectory::executable: {
      auto home = paths.home_dir();
      if (!home) return home;
      return *home / ".local/bin";
    }
    default:
      break;
  }
  // The user folders get here, since the switch has no case for them. Home is needed both to
  // expand $HOME and for the fallback, so its error ends the lookup first.
  auto home = paths.home_dir();
  if (!home) return home;
  for (const auto& u : kUserDirs) {
    if (u.dir != dir) continue;
    std::ifstream in(user_dirs_file);
    std::stringstream text;
    // A file that cannot be opened leaves the text empty, which leads to the fallback rather than
    // an error.
    text << in.rdbuf();
    if (auto found = user_dir_from(text.str(), u.key, *home)) return *found;
    return *home / u.fallback;
  }
  return std::unexpected(std::string(kUnknownPath));
}

std::string normalize_path(std::string_view path) {
  if (path.empty()) return ".";
  // Works on the text alone, so "a/link/.." becomes "a" even where link is a symlink to elsewhere.
  // The result can keep a trailing slash, which the loop removes while leaving the root "/" whole.
  auto normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal.empty() ? "." : normal;
}

std::string join_paths(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    // Parts are joined as text, so a later absolute part does not replace the earlier ones: "/a"
    // and "/b" give "/a//b", then "/a/b". With no non-empty part the result is ".".
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += part;
  }
  return normalize_path(joined);
}

std::expected<std::string, std::string> dirname_of(std::string_view path) {
  auto normal = normalize_path(path);
  auto parent = std::filesystem::path(normal).parent_path().string();
  // The root needs its own test because its parent_path is "/" again, not empty; a bare name such
  // as "a" has an empty parent.
  if (parent.empty() || normal == "/") return std::unexpected(std::string("Path has no parent"));
  return parent;
}

std::expected<std::string, std::string> extname_of(std::string_view path) {
  // A leading dot does not start an extension: "a.tar.gz" gives "gz", while ".bashrc" gives the
  // error.
  auto ext = std::filesystem::path(normalize_path(path)).extension().string();
  if (ext.empty()) return std::unexpected(std::string("Path has no extension"));
  return ext.substr(1);
}

std::expected<std::string, std::string> basename_of(std::string_view path, std::optional<std::string_view> ext) {
  auto name = std::filesystem::path(normalize_path(path)).filename().string();
  if (name.empty() || name == "/" || name == "..") return std::unexpected(std::string("Path has no file name"));
  if (ext && !ext->empty()) {
    std::string suffix = ext->starts_with('.') ? std::string(*ext) : "." + std::string(*ext);
    // The suffix works with or without its dot, so "txt" and ".txt" both turn "a.txt" into "a".
    // The size test keeps a name that is nothing but the suffix from becoming empty.
    if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  }
  return name;
}

}  // namespace quon::framework::plugins
