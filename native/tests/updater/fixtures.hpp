#pragma once

// Shared pieces of the updater tests: minisign keys made by the minisign tool; the scratch folder
// and the loopback release server are the shared test helpers.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/json_value.hpp"
#include "testing/loopback_port.hpp"
#include "testing/release_server.hpp"
#include "testing/temp_dir.hpp"
#include "updater/signed_release.hpp"

namespace quon::updater::testing {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::mt19937 random(42);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

using quon::testing::ReleaseServer;
using quon::testing::TempDir;
using quon::testing::unused_loopback_port;

inline void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

// A key pair without a password, made by the minisign tool.
class MinisignKeys {
 public:
  explicit MinisignKeys(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    run("minisign -G -W -p '" + (dir_ / "key.pub").string() + "' -s '" + (dir_ / "key.sec").string() +
        "' </dev/null >/dev/null 2>&1");
  }

  // The updater's setting: base64 of the public key file.
  std::string pubkey_setting() const {
    auto file = read_text(dir_ / "key.pub");
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < file.size(); i += 3) {
      unsigned v = (std::uint8_t(file[i]) << 16) | (std::uint8_t(file[i + 1]) << 8) | std::uint8_t(file[i + 2]);
      for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
    }
    if (i + 1 == file.size()) {
      unsigned v = std::uint8_t(file[i]) << 16;
      out += table[(v >> 18) & 63];
      out += table[(v >> 12) & 63];
      out += "==";
    } else if (i + 2 == file.size()) {
      unsigned v = (std::uint8_t(file[i]) << 16) | (std::uint8_t(file[i + 1]) << 8);
      out += table[(v >> 18) & 63];
      out += table[(v >> 12) & 63];
      out += table[(v >> 6) & 63];
      out += '=';
    }
    return out;
  }

  // The text of the .minisig file for these bytes (prehashed, or legacy on request), with the
  // trusted comment a release is signed with, or minisign's own when none is given.
  std::string sign(const std::vector<std::uint8_t>& bytes, const std::optional<std::string>& trusted_comment,
                   bool legacy = false) const {
    auto file = dir_ / ("signed-" + std::to_string(counter_++));
    write_file(file, bytes);
    std::string comment = trusted_comment ? "-t '" + *trusted_comment + "' " : "";
    run(std::string("minisign -S ") + (legacy ? "-l " : "") + comment + "-s '" + (dir_ / "key.sec").string() +
        "' -m '" + file.string() + "' -x '" + file.string() + ".minisig' </dev/null >/dev/null 2>&1");
    return read_text(file.string() + ".minisig");
  }

  // Signed as the given release for linux-amd64.
  std::string sign_release(const std::vector<std::uint8_t>& bytes, const std::string& version) const {
    return sign(bytes, trusted_comment_for(version, "linux-amd64"));
  }

 private:
  fs::path dir_;
  mutable std::atomic<int> counter_{0};
};

}  // namespace quon::updater::testing
