#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.hpp"

namespace quon::updater {

// One platform's program file and the text of its minisign signature file.
struct UpdatePlatform {
  std::string url;
  std::optional<std::string> signature;
};

// The desktop release manifest served at each endpoint (format in README.md).
struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> published_at;
  std::map<std::string, UpdatePlatform> platforms;
};

json::JsonResult<UpdateManifest> parse_update_manifest(std::string_view text);

// The manifest key of the running build: operating system, hyphen, architecture ("linux-amd64").
std::string_view current_platform_key();

}  // namespace quon::updater

namespace quon::json {

template <>
struct RecordTraits<updater::UpdatePlatform> {
  using R = updater::UpdatePlatform;
  static constexpr std::string_view name = "UpdatePlatform";
  static constexpr auto fields = std::make_tuple(required("url", &R::url), optional("signature", &R::signature));
};

template <>
struct RecordTraits<updater::UpdateManifest> {
  using R = updater::UpdateManifest;
  static constexpr std::string_view name = "UpdateManifest";
  static constexpr auto fields =
      std::make_tuple(required("version", &R::version), optional("notes", &R::notes),
                      optional("published_at", &R::published_at), required("platforms", &R::platforms));
};

}  // namespace quon::json
