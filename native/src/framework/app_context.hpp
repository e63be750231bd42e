#pragma once

// What an application is built from: its configuration as data, the grant of plug-in commands
// and the page it serves.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/capability.hpp"
#include "framework/page_assets.hpp"
#include "framework/semantic_version.hpp"
#include "json/json_value.hpp"

namespace quon::framework {

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string package_name;
  std::string authors;
  std::string description;
};

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url = "index.html";  // below the app's own pages
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> max_width, max_height;
  bool visible = true;
  std::optional<Rgba> background;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, focus = true, fullscreen = false, maximized = false, always_on_top = false;
  bool center = false;
};

struct AppConfig {
  std::string product_name;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string csp;
  std::string dev_url;
  std::string page_folder;
  std::vector<std::string> icons;
  std::map<std::string, json::Json> plugins;  // settings by plug-in name
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  Capability capability;
  std::shared_ptr<const AssetProvider> assets;
};

}  // namespace quon::framework
