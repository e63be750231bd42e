#pragma once

// What the signature of a desktop release vouches for besides the program file: the trusted
// comment, which the signature's global part covers, names the release version and platform
// ("version:0.6.0 platform:linux-amd64"). The manifest around it is not signed, so its version
// alone could dress up an older signed release as a newer one.

#include <expected>
#include <string>
#include <string_view>

namespace quon::updater {

struct SignedRelease {
  std::string version;
  std::string platform;
};

// Reads the "version:" and "platform:" fields of a trusted comment; fields are separated by
// blanks or tabs and may stand among others (minisign's own "timestamp:", "file:"). Each must
// appear exactly once.
std::expected<SignedRelease, std::string> signed_release_of(std::string_view trusted_comment);

// The trusted comment a release is signed with (minisign -t).
std::string trusted_comment_for(std::string_view version, std::string_view platform);

}  // namespace quon::updater
