/*
 * Checks manifest signature verification against signatures made in the process and by the
 * minisign program. The table starts from one good signature and changes one aspect at a time,
 * then compares the whole error text, so it pins which stage refuses the input as well as the
 * reason. The other tests look at the decoded trusted comment and at files the external program
 * writes into a temporary folder.
 */
#include "signing/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli_install/install_cli.hpp"
#include "minisign_signer.hpp"
#include "test_support.hpp"

namespace {

using quon::cli_install::verify_manifest_signature;
using quon::testing::base64;
using quon::testing::replace_trusted_comment;
using quon::testing::sign_minisign;
using quon::testing::SigningKey;
using quon::testing::SignOptions;

// The signed bytes; the cases that alter the manifest append to this text, since one more byte
// must already break the signature.
const std::string kManifest = R"({"version":"1.0.0","platforms":{}})";

// An expected error is one of the next three prefixes, which tell a bad public key, a malformed
// signature text and a failed check apart, followed by one of the details below them.
const std::string kBadKey = "内置公钥解析失败（构建期常量损坏）：";
const std::string kBadFormat = "清单签名格式非法：";
const std::string kFailed = "清单签名校验失败（发布产物可能被篡改，或公钥已轮换）：";
const std::string kEncoding = "Invalid encoding in minisign data";
const std::string kOtherKey = "The signature was created with a different key than the one provided";
const std::string kLegacy = "Unexpected signature algorithm";
const std::string kUnknownAlgorithm = "This signature algorithm is not supported by this implementation";
const std::string kMismatch = "The signature verification failed";

// Replaces the n-th line (0-based) of a signature text.
std::string with_line(const std::string& text, int n, const std::string& line) {
  // Each line is written back with a line break, even if the last one had none. An index past the
  // end leaves the lines as they were.
  std::istringstream in(text);
  std::string out, current;
  for (int i = 0; std::getline(in, current); ++i) out += (i == n ? line : current) + "\n";
  return out;
}

std::string line_of(const std::string& text, int n) {
  // The returned line has no line break but keeps a carriage return if there is one. A text with
  // too few lines gives an empty string.
  std::istringstream in(text);
  std::string current;
  for (int i = 0; std::getline(in, current); ++i) {
    if (i == n) return current;
  }
  return {};
}

SignOptions legacy() {
  SignOptions o;
  o.legacy = true;
  return o;
}
// Changes the written tag only. With legacy options and "ED", the text claims a prehashed
// signature while the message itself was signed.
SignOptions tagged(SignOptions o, std::string tag) {
  o.algorithm_tag = std::move(tag);
  return o;
}
SignOptions key_id(std::array<std::uint8_t, 8> id) {
  SignOptions o;
  o.key_id = id;
  return o;
}
SignOptions comment(std::string text) {
  SignOptions o;
  o.trusted_comment = std::move(text);
  return o;
}

// One row of the verification table: the three inputs and the full error text they must produce.
struct Case {
  std::string name;
  std::string key;
  std::string message;
  std::string signature;
  std::string expected;  // empty: verifies
};

TEST(ManifestSignature, AcceptsOnlyIntactPrehashedSignaturesOfTheKey) {
  SigningKey key = SigningKey::generate();
  SigningKey other = SigningKey::generate();
  std::string pub = key.public_key_base64();
  std::string good = sign_minisign(key, kManifest);
  std::array<std::uint8_t, 8> wrong_id = key.key_id;
  // Flipping one bit guarantees an identifier that differs from the real one, while the signing
  // key stays the same.
  wrong_id[0] ^= 1;

  // Some rows fix the order of the checks: a legacy signature under another key reports the other
  // key, so the identifier is compared before the algorithm. Others isolate one fault: "XX" plus
  // 40 bytes has the 42 bytes of a real key, so only its tag is wrong, while 52 characters of
  // Base64 give just 39 bytes. To drop the global signature, the search for a line break starts
  // before the final one and so finds the end of the third line.
  const std::vector<Case> cases = {
      {"intact", pub, kManifest, good, ""},
      {"crlf line ends", pub, kManifest,
       with_line(with_line(with_line(with_line(good, 0, line_of(good, 0) + "\r"), 1, line_of(good, 1) + "\r"), 2,
                           line_of(good, 2) + "\r"),
                 3, line_of(good, 3) + "\r"),
       ""},
      {"no final line break", pub, kManifest, good.substr(0, good.size() - 1), ""},
      {"empty trusted comment", pub, kManifest, sign_minisign(key, kManifest, comment("")), ""},
      {"manifest changed by one byte", pub, kManifest + " ", good, kFailed + kMismatch},
      {"other key", other.public_key_base64(), kManifest, good, kFailed + kOtherKey},
      {"key id altered", pub, kManifest, sign_minisign(key, kManifest, key_id(wrong_id)), kFailed + kOtherKey},
      {"legacy signature", pub, kManifest, sign_minisign(key, kManifest, legacy()), kFailed + kLegacy},
      {"legacy signature of another key", other.public_key_base64(), kManifest, sign_minisign(key, kManifest, legacy()),
       kFailed + kOtherKey},
      {"prehashed tag on a legacy signature", pub, kManifest, sign_minisign(key, kManifest, tagged(legacy(), "ED")),
       kFailed + kMismatch},
      {"trusted comment changed", pub, kManifest, replace_trusted_comment(good, "timestamp:0\tfile:evil.json"),
       kFailed + kMismatch},
      {"unknown algorithm tag", pub, kManifest, sign_minisign(key, kManifest, tagged({}, "XX")),
       kBadFormat + kUnknownAlgorithm},
      {"signature line not Base64", pub, kManifest, with_line(good, 1, "not*base64"), kBadFormat + kEncoding},
      {"signature line too short", pub, kManifest, with_line(good, 1, line_of(good, 1).substr(0, 40)),
       kBadFormat + kEncoding},
      {"global signature not Base64", pub, kManifest, with_line(good, 3, "%%%"), kBadFormat + kEncoding},
      {"untrusted comment prefix missing", pub, kManifest, with_line(good, 0, "signature"), kBadFormat + kEncoding},
      {"trusted comment prefix missing", pub, kManifest, with_line(good, 2, "comment: x"), kBadFormat + kEncoding},
      {"global signature missing", pub, kManifest, good.substr(0, good.rfind('\n', good.size() - 2) + 1),
       kBadFormat + kEncoding},
      {"a fifth line", pub, kManifest, good + "extra\n", kBadFormat + kEncoding},
      {"empty text", pub, kManifest, "", kBadFormat + kEncoding},
      {"public key not Base64", "RW***", kManifest, good, kBadKey + kEncoding},
      {"public key too short", pub.substr(0, 52), kManifest, good, kBadKey + kEncoding},
      {"public key of an unknown algorithm", base64("XX" + std::string(40, 'k')), kManifest, good,
       kBadKey + kUnknownAlgorithm},
      {"public key with blanks around it", "  " + pub + "\n", kManifest, good, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = verify_manifest_signature(c.key, c.message, c.signature);
    if (c.expected.empty()) {
      // The error is streamed only when the expectation fails, which is when there is an error to
      // read.
      EXPECT_TRUE(verified.has_value()) << verified.error();
    } else {
      // Has to be an assertion: it leaves the test before error() would be called on a result that
      // holds a value. It also skips the remaining rows.
      ASSERT_FALSE(verified.has_value());
      EXPECT_EQ(verified.error(), c.expected);
    }
  }
}

TEST(ManifestSignature, KeepsTheTrustedCommentItVerified) {
  SigningKey key = SigningKey::generate();
  // Decoding takes neither key nor manifest, so this covers parsing alone. The comment must come
  // back without its "trusted comment: " prefix and with the tab kept.
  auto signature = quon::framework::minisign::Signature::decode(
      sign_minisign(key, kManifest, comment("timestamp:1\tfile:latest.json")));
  ASSERT_TRUE(signature.has_value());
  EXPECT_EQ(signature->trusted_comment, "timestamp:1\tfile:latest.json");
  EXPECT_EQ(signature->algorithm, quon::framework::minisign::Algorithm::prehashed);
}

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
  // empty string, which then fails in decoding.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Signatures made by the minisign program itself, prehashed and legacy.
TEST(ManifestSignature, ReadsWhatTheMinisignToolWrites) {
  quon::testing::TempDir dir;
  auto at = [&](const char* name) { return (dir.path() / name).string(); };
  std::ofstream(at("latest.json"), std::ios::binary) << kManifest;
  // The command goes through the shell with its output discarded, so a failure shows up only as a
  // nonzero status.
  auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); };
  // -W makes a key without a password; otherwise the program would wait for one to be typed.
  ASSERT_EQ(run(std::string(MINISIGN_PROGRAM) + " -G -W -p " + at("k.pub") + " -s " + at("k.key")), 0);
  ASSERT_EQ(run(std::string(MINISIGN_PROGRAM) + " -S -s " + at("k.key") + " -m " + at("latest.json") + " -x " +
                at("prehashed.sig") + " -t 'release 1.0.0'"),
            0);
  // -l asks for the legacy form, which signs the message itself instead of its hash.
  ASSERT_EQ(run(std::string(MINISIGN_PROGRAM) + " -S -l -s " + at("k.key") + " -m " + at("latest.json") + " -x " +
                at("legacy.sig")),
            0);
  // The first line of the key file is an untrusted comment; the key is on the second.
  std::string pub = line_of(read_file(at("k.pub")), 1);

  EXPECT_TRUE(verify_manifest_signature(pub, kManifest, read_file(at("prehashed.sig"))).has_value());
  auto decoded = quon::framework::minisign::Signature::decode(read_file(at("prehashed.sig")));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->trusted_comment, "release 1.0.0");

  auto legacy = verify_manifest_signature(pub, kManifest, read_file(at("legacy.sig")));
  ASSERT_FALSE(legacy.has_value());
  // The signature is genuine and the key matches, so the algorithm is the only ground for refusal.
  EXPECT_EQ(legacy.error(), kFailed + kLegacy);

  auto altered = verify_manifest_signature(pub, kManifest + "\n", read_file(at("prehashed.sig")));
  ASSERT_FALSE(altered.has_value());
  EXPECT_EQ(altered.error(), kFailed + kMismatch);

  // A fresh key carries its own random identifier, so the mismatch is found there, before the
  // signature is checked.
  auto foreign =
      verify_manifest_signature(SigningKey::generate().public_key_base64(), kManifest, read_file(at("prehashed.sig")));
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error(), kFailed + kOtherKey);
}

}  // namespace
