/*
 * Describes the release manifest and how its JSON maps to C++: a version plus one download entry
 * per platform key. parse_install_manifest turns the text into an InstallManifest or an error,
 * using the two field tables below.
 */
#pragma once

#include <map>
#include <string>
#include <tuple>

#include "json/codec.hpp"

namespace quon::records {

// Both values are held as plain text; the record itself puts no rule on their form.
struct ManifestPlatform {
  std::string url;
  std::string sha256;

  friend bool operator==(const ManifestPlatform&, const ManifestPlatform&) = default;
};

// The release manifest latest.json; platforms are held in byte order of their keys.
struct InstallManifest {
  std::string version;
  // Platform keys are free text, not an enum, so a manifest may list platforms this program has no
  // name for.
  std::map<std::string, ManifestPlatform> platforms;

  friend bool operator==(const InstallManifest&, const InstallManifest&) = default;
};

json::JsonResult<InstallManifest> parse_install_manifest(std::string_view text);

}  // namespace quon::records

namespace quon::json {

template <>
struct RecordTraits<records::ManifestPlatform> {
  using R = records::ManifestPlatform;
  static constexpr std::string_view name = "ManifestPlatform";
  static constexpr auto fields = std::make_tuple(required("url", &R::url), required("sha256", &R::sha256));
};

template <>
struct RecordTraits<records::InstallManifest> {
  using R = records::InstallManifest;
  static constexpr std::string_view name = "InstallManifest";
  static constexpr auto fields =
      std::make_tuple(required("version", &R::version), required("platforms", &R::platforms));
};

}  // namespace quon::json
