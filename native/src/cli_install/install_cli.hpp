#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli_install/release_settings.hpp"
#include "framework/app_handle.hpp"
#include "records/cli_records.hpp"
#include "records/install_manifest.hpp"

namespace quon::cli_install {

// The only platform this program asks the release for.
inline constexpr std::string_view kPlatformKey = "windows-amd64";
inline constexpr std::string_view kExecutableName = "quon.exe";
// Temporary files of installs, this one's and earlier interrupted ones.
inline constexpr std::string_view kPartialPrefix = ".quon.exe.install.";

inline constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxSignatureBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxProgramBytes = std::size_t{512} << 20;

// The manifest bytes as received against the Base64 public key; fails with the message of
// the signature failure (the verifier's text inside it).
std::expected<void, std::string> verify_manifest_signature(std::string_view public_key, std::string_view manifest,
                                                           std::string_view signature);

std::expected<records::ManifestPlatform, std::string> pick_manifest_platform(const records::InstallManifest& manifest,
                                                                             std::string_view platform);

// Deletes every file of the folder whose name begins with the partial-download prefix and
// answers the names deleted, in listing order. Never fails.
std::vector<std::string> clean_partial_downloads(const std::filesystem::path& folder);

std::string sha256_hex(std::string_view bytes);

// Both trimmed of white space, then equal ignoring ASCII letter case.
bool digest_matches(std::string_view expected, std::string_view actual);

// Writes the bytes to a temporary file in the folder and renames it over quon.exe.
std::expected<std::filesystem::path, std::string> write_cli_binary(const std::filesystem::path& folder,
                                                                   std::string_view bytes);

// Everything after the downloads: signature, manifest, platform, partial clean-up, digest, write.
std::expected<records::CliInstallResult, records::InstallError> install_cli_from_manifest(
    std::string_view public_key, std::string_view manifest, std::string_view signature, std::string_view platform,
    const std::filesystem::path& folder, std::string file);

// The install command: download the signed manifest and the program, check and place it.
std::expected<records::CliInstallResult, records::InstallError> install_cli(const framework::AppHandle& app,
                                                                            const ReleaseSettings& settings);

}  // namespace quon::cli_install
