/*
 * Downloads, checks and places the command-line program. install_cli fetches the manifest and its
 * signature, verifies and parses them, picks the platform entry and downloads the file it names,
 * then hands everything to install_cli_from_manifest. That second half repeats the checks under a
 * process-wide lock, clears leftover temporary files, compares the digest and writes the program.
 * Nothing reaches the target name until signature, platform and digest have passed, and the last
 * step is a rename, so a failure on the way leaves an installed program as it was.
 */
#include "cli_install/install_cli.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <mutex>

#include "cli_install/download_bytes.hpp"
#include "cli_install/install_base_url.hpp"
#include "framework/fs.hpp"
#include "signing/minisign.hpp"
#include "state_files/quon_home_dir.hpp"
#include "state_files/serve_state.hpp"
#include "text/utf8.hpp"

namespace quon::cli_install {

namespace {

using records::InstallError;
using records::InstallErrorCode;

// Wraps a code and its text so that the install functions can return a failure in one expression.
std::unexpected<InstallError> fail(InstallErrorCode code, std::string message) {
  return std::unexpected(InstallError{code, std::move(message)});
}

// For messages and the result only: the file calls keep the native path, since the lossy text may
// no longer name the same file.
std::string path_text(const std::filesystem::path& path) { return text::utf8_lossy(path.native()); }

// Shared by both functions that parse the manifest, so the same fault reads the same from either.
std::string manifest_parse_message(const json::JsonError& error) {
  return "清单解析失败（JSON 形态不符合 schema）：" + error.to_string();
}

// Folds only A to Z, whatever the locale, which is enough for hex digits: "AB12" equals "ab12".
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A write may take fewer bytes than offered: if 4 of 10 go out, remove_prefix leaves the other 6
// for the next turn.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal arrived before anything was written, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return std::unexpected(framework::os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The temporary file: never through a link someone planted under its name, executable once
// renamed, and on disk before the rename so a crash cannot leave a truncated quon.exe.
std::expected<void, std::string> write_temporary(const std::filesystem::path& path, std::string_view bytes) {
  // O_TRUNC matters because process ids are reused: a longer leftover of the same name would
  // otherwise keep its tail behind the new bytes.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) return std::unexpected(framework::os_error_text(errno));
  std::expected<void, std::string> result;
  // The mode given to open is narrowed by the umask and ignored for a file that already exists, so
  // it is set again here.
  if (::fchmod(fd, 0755) != 0) {
    result = std::unexpected(framework::os_error_text(errno));
  } else if (auto written = write_all(fd, bytes); !written) {
    result = written;
  } else if (::fsync(fd) != 0) {
    result = std::unexpected(framework::os_error_text(errno));
  }
  // The descriptor is closed whatever happened before; a failure of close counts only when nothing
  // failed earlier, so the first error is the one reported.
  if (::close(fd) != 0 && result) result = std::unexpected(framework::os_error_text(errno));
  return result;
}

// Installs share the folder, the temporary name and the partial clean-up: one at a time.
std::mutex& install_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// Keeps three failures apart in the message: a key that does not decode, a signature that does not
// decode, and a signature that does not fit the manifest. Pass the manifest exactly as downloaded,
// because reformatted JSON would no longer match.
std::expected<void, std::string> verify_manifest_signature(std::string_view public_key, std::string_view manifest,
                                                           std::string_view signature) {
  namespace ms = framework::minisign;
  auto key = ms::PublicKey::decode(public_key);
  if (!key) return std::unexpected("内置公钥解析失败（构建期常量损坏）：" + std::string(ms::error_text(key.error())));
  auto decoded = ms::Signature::decode(signature);
  if (!decoded) return std::unexpected("清单签名格式非法：" + std::string(ms::error_text(decoded.error())));
  if (auto verified = ms::verify(*key, *decoded, manifest); !verified) {
    return std::unexpected("清单签名校验失败（发布产物可能被篡改，或公钥已轮换）：" +
                           std::string(ms::error_text(verified.error())));
  }
  return {};
}

// Answers a copy of the entry, so it may outlive the manifest. On failure the message lists the
// platforms the manifest does have, for example "a, b", or a word for none when it is empty.
std::expected<records::ManifestPlatform, std::string> pick_manifest_platform(const records::InstallManifest& manifest,
                                                                             std::string_view platform) {
  if (auto it = manifest.platforms.find(std::string(platform)); it != manifest.platforms.end()) return it->second;
  std::string keys;
  for (const auto& [key, entry] : manifest.platforms) {
    if (!keys.empty()) keys += ", ";
    keys += key;
  }
  if (keys.empty()) keys = "无";
  return std::unexpected("清单（版本 " + manifest.version + "）不含本平台 " + std::string(platform) + "（清单里有：" +
                         keys + "）");
}

std::vector<std::string> clean_partial_downloads(const std::filesystem::path& folder) {
  std::vector<std::string> removed;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened, such as one not yet created before a first install, counts as
  // having nothing to clean.
  if (!dir) return removed;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = text::utf8_lossy(entry->d_name);
    if (!name.starts_with(kPartialPrefix)) continue;
    // Removal uses the raw name, as the lossy one may differ from what is on disk. A file that
    // cannot be removed is left out of the answer and does not stop the loop.
    if (framework::remove_file(folder / entry->d_name)) removed.push_back(std::move(name));
  }
  ::closedir(dir);
  return removed;
}

// Lower-case hex, 64 characters for the 32 digest bytes; empty when libsodium cannot be
// initialised. Calling sodium_init again after it has succeeded is harmless.
std::string sha256_hex(std::string_view bytes) {
  if (sodium_init() < 0) return {};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * sizeof digest);
  for (unsigned char b : digest) {
    // High half first: the byte 0x3F becomes "3f".
    hex += kHex[b >> 4];
    hex += kHex[b & 0xF];
  }
  return hex;
}

// Lets a manifest digest written in capitals or followed by a line break match the lower-case text
// from sha256_hex.
bool digest_matches(std::string_view expected, std::string_view actual) {
  return ascii_equal_ignoring_case(text::trim_unicode_whitespace(expected), text::trim_unicode_whitespace(actual));
}

std::expected<std::filesystem::path, std::string> write_cli_binary(const std::filesystem::path& folder,
                                                                   std::string_view bytes) {
  if (auto made = framework::create_dir_all(folder); !made) {
    return std::unexpected("安装根创建失败（" + path_text(folder) + "）：" + made.error());
  }
  // The temporary file sits in the target's own folder because rename works only within one file
  // system. The process id keeps two running processes from writing to the same name.
  auto temporary = folder / (std::string(kPartialPrefix) + std::to_string(static_cast<std::uint32_t>(::getpid())));
  auto target = folder / kExecutableName;
  if (auto written = write_temporary(temporary, bytes); !written) {
    (void)framework::remove_file(temporary);
    return std::unexpected("落盘失败（" + path_text(temporary) + "）：" + written.error());
  }
  // The rename swaps the file in one step: whoever opens the target gets the old program or the
  // new one, never a half-written one.
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    // The text is taken first, since removing the temporary file may change errno.
    std::string error = framework::os_error_text(errno);
    (void)framework::remove_file(temporary);
    return std::unexpected("安装替换失败（" + path_text(temporary) + " → " + path_text(target) + "）：" + error);
  }
  return target;
}

// Takes the raw manifest and signature and verifies them itself, so it does not rely on a caller
// having done so. The lock is held until return, covering clean-up, temporary file and rename
// together.
std::expected<records::CliInstallResult, records::InstallError> install_cli_from_manifest(
    std::string_view public_key, std::string_view manifest, std::string_view signature, std::string_view platform,
    const std::filesystem::path& folder, std::string file) {
  std::lock_guard lock(install_lock());
  if (auto verified = verify_manifest_signature(public_key, manifest, signature); !verified) {
    return fail(InstallErrorCode::signature_failed, verified.error());
  }
  auto parsed = records::parse_install_manifest(manifest);
  if (!parsed) return fail(InstallErrorCode::manifest_invalid, manifest_parse_message(parsed.error()));
  auto entry = pick_manifest_platform(*parsed, platform);
  if (!entry) return fail(InstallErrorCode::platform_unsupported, entry.error());

  // Must come before the write, because the new temporary file bears the same prefix and would be
  // deleted too. Leftovers go even when the digest check below then fails.
  std::size_t cleaned = clean_partial_downloads(folder).size();

  std::string actual = sha256_hex(file);
  // Compared while the file is still only in memory, so a damaged download never touches the disk.
  if (!digest_matches(entry->sha256, actual)) {
    return fail(InstallErrorCode::checksum_failed,
                "下载产物的 sha256 与清单不符（期望 " + entry->sha256 + "，实得 " + actual + "）——已中止，未落盘");
  }
  auto installed = write_cli_binary(folder, file);
  if (!installed) return fail(InstallErrorCode::write_failed, installed.error());

  // A count above 4294967295 is capped there; the cast alone would wrap it round to a small
  // number.
  constexpr std::size_t kMaxCount = std::numeric_limits<std::uint32_t>::max();
  return records::CliInstallResult{path_text(*installed), parsed->version,
                                   static_cast<std::uint32_t>(std::min(cleaned, kMaxCount))};
}

std::expected<records::CliInstallResult, records::InstallError> install_cli(const framework::AppHandle& app,
                                                                            const ReleaseSettings& settings) {
  using namespace std::chrono_literals;
  std::string base = install_base_url(app.env(), settings.base_url);
  auto home = state_files::quon_home_dir(app);
  // The home folder is where the program would be placed, so failing to find it is reported as a
  // write failure.
  if (!home) return fail(InstallErrorCode::write_failed, home.error());
  auto folder = *home / "bin";

  auto manifest = download_bytes(base + "/latest.json", 30s, kMaxManifestBytes);
  if (!manifest) return fail(InstallErrorCode::fetch_failed, manifest.error());
  auto signature = download_bytes(base + "/latest.json.sig", 30s, kMaxSignatureBytes);
  if (!signature) return fail(InstallErrorCode::fetch_failed, signature.error());
  // Both texts are checked before the signature, so a reply that is not text at all is reported as
  // a failed fetch and not as a bad signature.
  if (auto bad = text::utf8_error(*manifest))
    return fail(InstallErrorCode::fetch_failed, "清单不是合法 UTF-8：" + *bad);
  if (auto bad = text::utf8_error(*signature))
    return fail(InstallErrorCode::fetch_failed, "签名文件不是合法 UTF-8：" + *bad);

  // Nothing an unsigned manifest names is fetched: the program file's address comes only from
  // a manifest the release key signed.
  if (auto verified = verify_manifest_signature(settings.public_key, *manifest, *signature); !verified) {
    return fail(InstallErrorCode::signature_failed, verified.error());
  }
  auto parsed = records::parse_install_manifest(*manifest);
  if (!parsed) return fail(InstallErrorCode::manifest_invalid, manifest_parse_message(parsed.error()));
  auto entry = pick_manifest_platform(*parsed, kPlatformKey);
  if (!entry) return fail(InstallErrorCode::platform_unsupported, entry.error());

  // The program gets far wider limits than the two small files: 600 s against 30 s, and 512 MiB
  // against 1 MiB.
  auto file = download_bytes(entry->url, 600s, kMaxProgramBytes);
  if (!file) return fail(InstallErrorCode::fetch_failed, file.error());

  // The install lock is taken inside this call, so slow downloads of parallel installs do not wait
  // for one another.
  return install_cli_from_manifest(settings.public_key, *manifest, *signature, kPlatformKey, folder, std::move(*file));
}

}  // namespace quon::cli_install
