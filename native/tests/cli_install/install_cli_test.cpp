/*
 * Runs install_cli against a loopback server that publishes a manifest, its minisign signature and
 * a program, then checks the answer, the request counts and the files left on disk. A Release
 * describes what is served; the fixture's publish() puts it on the server and install() runs the
 * installer against it with a throwaway home and key. In the two case tables, arrange edits the
 * Release or the fixture first, then publish() fills in the routes still free, then install()
 * runs, and that order is what lets a case override a route. The tests after the fixture's own
 * call the helpers directly: writing the binary, choosing the base URL, comparing digests,
 * checking UTF-8 and downloading with a cap.
 */
#include "cli_install/install_cli.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "cli_install/download_bytes.hpp"
#include "cli_install/install_base_url.hpp"
#include "cli_install/utf8_error.hpp"
#include "minisign_signer.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quon::cli_install::install_cli;
using quon::cli_install::ReleaseSettings;
using quon::records::InstallErrorCode;
using quon::testing::ReleaseServer;
using quon::testing::SigningKey;
using quon::testing::SignOptions;
using quon::testing::TempDir;
using testing::StartsWith;

const std::string kProgram = "#!/bin/sh\necho installed\n";
// Start of the message for a signature that parses but does not verify. Text that cannot be parsed
// as minisign gets a different message, so the cases below spell that one out.
const std::string kSignatureFailed = "清单签名校验失败（发布产物可能被篡改，或公钥已轮换）：";

// Reads in binary so the comparison is byte for byte. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, so it is closed and flushed when the statement ends. The parent
// folder must already exist, because a failed open is not reported.
void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Sorted because directory iteration has no fixed order. The error code overload turns a missing
// folder into an empty list instead of an exception, so an empty result does not prove that the
// folder exists.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// One release: what the loopback server publishes under /rel and how it is signed.
struct Release {
  std::string version = "1.4.0";
  std::string program = kProgram;
  // Taken from kProgram and not from the program field. A test that replaces program alone
  // therefore gets a checksum mismatch, and one that wants success must set both.
  std::string sha256 = quon::cli_install::sha256_hex(kProgram);
  std::string program_url;              // the manifest's url; the served program by default
  std::optional<std::string> manifest;  // the manifest text in place of the one built from the fields
  SignOptions sign_options;
  std::optional<std::string> signature;  // the signature text in place of a good one
};

// Gives each test its own folder, server and signing key. Neither home nor bin is created here, so
// a test can check whether the installer made them.
class InstallCli : public testing::Test {
 public:  // the case tables arrange releases through the fixture
  // Member order matters: home and bin are initialised from dir, and base_env from server, and
  // members are initialised from top to bottom.
  TempDir dir;
  ReleaseServer server;
  SigningKey key = SigningKey::generate();
  fs::path home = dir.path() / "home";
  fs::path bin = dir.path() / "home" / "bin";
  std::string base_env = server.url("/rel");

  // Used by publish() and also by cases that sign the manifest themselves. Both calls must see the
  // same field values, or the signature would cover a text other than the one served, so a case
  // changes the Release before it calls this. An explicit manifest wins over the other fields.
  std::string manifest_text(const Release& r) {
    if (r.manifest) return *r.manifest;
    std::string url = r.program_url.empty() ? server.url("/files/quon.exe") : r.program_url;
    quon::json::Json m = {{"version", r.version},
                          {"platforms", {{"windows-amd64", {{"url", url}, {"sha256", r.sha256}}}}}};
    return m.dump();
  }

  // Routes that arrange has already set stay as they are. SignatureMissing depends on this: its
  // 410 answer for latest.json.sig is registered first and must survive this call.
  void publish(const Release& r) {
    std::string manifest = manifest_text(r);
    server.serve_if_absent("/rel/latest.json", manifest);
    // The default signature covers the exact manifest string served above. value_or evaluates its
    // argument in any case, so a signature is computed even when r.signature replaces it.
    server.serve_if_absent("/rel/latest.json.sig",
                           r.signature.value_or(quon::testing::sign_minisign(key, manifest, r.sign_options)));
    server.serve_if_absent("/files/quon.exe", r.program);
  }

  // Builds a new app on each call and reads base_env at that moment, so a case can change the base
  // until then. The built-in location is a path that publish() does not fill, so falling back to
  // it by mistake shows up as a failure. The concurrency test calls this from several threads, so
  // it must go on merely reading the fixture.
  auto install() {
    auto app = quon::testing::make_test_app(
        {{"HOME", dir.path().string()}, {"QUON_HOME", home.string()}, {"QUON_INSTALL_BASE_URL", base_env}});
    return install_cli(app, ReleaseSettings{server.url("/built-in"), key.public_key_base64()});
  }
};

TEST_F(InstallCli, PlacesTheVerifiedProgramAsQuonExe) {
  publish(Release{});
  auto result = install();
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->path, (bin / "quon.exe").string());
  EXPECT_EQ(result->version, "1.4.0");
  EXPECT_EQ(result->cleaned_partials, 0u);
  EXPECT_EQ(read_file(bin / "quon.exe"), kProgram);
  // The word struct is needed because the function stat hides the type of the same name.
  struct stat st {};
  ASSERT_EQ(::stat((bin / "quon.exe").c_str(), &st), 0);
  // The mask drops the file type bits but keeps set-user-id, set-group-id and sticky, so the check
  // demands exactly 0755 with none of those set.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // One entry means that the temporary file was renamed into place and not left beside the
  // program.
  EXPECT_EQ(listing(bin), std::vector<std::string>{"quon.exe"});
  EXPECT_EQ(server.hits("/files/quon.exe"), 1);
}

TEST_F(InstallCli, WithoutQuonHomeInstallsUnderTheUsersHome) {
  publish(Release{});
  auto app = quon::testing::make_test_app({{"HOME", dir.path().string()}, {"QUON_INSTALL_BASE_URL", base_env}});
  // The built-in location here differs from the served one, so success also shows that
  // QUON_INSTALL_BASE_URL was used.
  auto result = install_cli(app, ReleaseSettings{"http://127.0.0.1:1", key.public_key_base64()});
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->path, (dir.path() / ".quon" / "bin" / "quon.exe").string());
}

// Starts with two leftover files, a folder with a matching name, an unrelated file and an old
// program. The two files are removed and counted, and the old program is replaced without being
// counted.
TEST_F(InstallCli, RemovesPartialDownloadsAndCountsThem) {
  fs::create_directories(bin);
  write(bin / ".quon.exe.install.123", "half");
  // The bare prefix with nothing after it still counts as a partial download, which makes the
  // expected count 2 together with the .123 file.
  write(bin / ".quon.exe.install.", "");
  write(bin / "notes.txt", "keep");
  fs::create_directory(bin / ".quon.exe.install.folder");  // not a file: stays and is not counted
  write(bin / "quon.exe", "old program");
  publish(Release{});
  auto result = install();
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->cleaned_partials, 2u);
  EXPECT_EQ(listing(bin), (std::vector<std::string>{".quon.exe.install.folder", "notes.txt", "quon.exe"}));
  EXPECT_EQ(read_file(bin / "quon.exe"), kProgram);
}

struct SuccessCase {
  std::string name;
  // Runs before publish() and gets both the fixture, to set routes or base_env, and the Release,
  // to change what is served.
  std::function<void(InstallCli&, Release&)> arrange;
};

// InstallCli already derives from testing::Test, so just the parameter interface is added.
// TestWithParam would bring in a second Test base.
class InstallCliAccepts : public InstallCli, public testing::WithParamInterface<SuccessCase> {};

TEST_P(InstallCliAccepts, Installs) {
  Release release;
  GetParam().arrange(*this, release);
  publish(release);
  auto result = install();
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // Compares with release.program and not kProgram, because a case may serve another program.
  EXPECT_EQ(read_file(bin / "quon.exe"), release.program);
}

// The lambda at the end turns the case name into the test name, so names must be unique and free
// of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallCliAccepts,
    testing::Values(SuccessCase{"DigestInUpperCaseWithBlanks",
                                [](InstallCli&, Release& r) {
                                  std::string upper = r.sha256;
                                  // toupper is defined for values of unsigned char and EOF, so the
                                  // cast keeps a negative char out of it.
                                  for (char& c : upper)
                                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                                  // Adds blanks on both sides, including a tab and a newline. They
                                  // must be trimmed before the digests are compared without regard
                                  // to letter case.
                                  r.sha256 = " \t" + upper + " \n";
                                }},
                    SuccessCase{"BaseWithBlanksAndTrailingSlashes",
                                [](InstallCli& t, Release&) { t.base_env = " " + t.server.url("/rel") + "// "; }},
                    SuccessCase{"BlankBaseUsesTheBuiltInLocation",
                                [](InstallCli& t, Release&) {
                                  // A setting made of blanks counts as unset. The redirects below
                                  // are the sole content under /built-in, so the install succeeds
                                  // just when both the manifest and the signature are asked for
                                  // there.
                                  t.base_env = "  ";
                                  t.server.redirect("/built-in/latest.json", t.server.url("/rel/latest.json"));
                                  t.server.redirect("/built-in/latest.json.sig", t.server.url("/rel/latest.json.sig"));
                                }},
                    SuccessCase{"ProgramBehindARedirect",
                                [](InstallCli& t, Release& r) {
                                  r.program_url = t.server.url("/moved/quon.exe");
                                  t.server.redirect("/moved/quon.exe", t.server.url("/files/quon.exe"), 301);
                                }},
                    SuccessCase{"ManifestBehindRedirects",
                                [](InstallCli& t, Release&) {
                                  // The manifest takes two hops, 307 to /older and then 308 to
                                  // /rel, while the signature takes one. The two files are thus
                                  // followed independently, and the signature still has to match
                                  // the bytes that finally arrive.
                                  t.base_env = t.server.url("/old");
                                  t.server.redirect("/old/latest.json", t.server.url("/older/latest.json"), 307);
                                  t.server.redirect("/older/latest.json", t.server.url("/rel/latest.json"), 308);
                                  t.server.redirect("/old/latest.json.sig", t.server.url("/rel/latest.json.sig"));
                                }},
                    SuccessCase{"EmptyProgram",
                                [](InstallCli&, Release& r) {
                                  // Program and digest change together, so a body of zero bytes is
                                  // a valid download and not an error.
                                  r.program = "";
                                  r.sha256 = quon::cli_install::sha256_hex("");
                                }}),
    [](const auto& info) { return info.param.name; });

// One way to fail, with the error code and message expected and the number of program requests
// made by then.
struct FailureCase {
  std::string name;
  std::function<void(InstallCli&, Release&)> arrange;
  InstallErrorCode code;
  // "{base}", "{files}" and "{server}" stand for the server's release and file locations and its root.
  std::string message;
  bool message_is_prefix = false;  // the rest is the HTTP client's own wording
  // Requests for /files/quon.exe. Zero means the failure came before that download, or that the
  // manifest pointed elsewhere; the checksum cases set 1 because the bytes must arrive before they
  // can be hashed.
  int program_downloads = 0;
};

class InstallCliRefuses : public InstallCli, public testing::WithParamInterface<FailureCase> {};

// Replaces each occurrence from left to right. The search resumes after the inserted text, so a
// replacement that contains the placeholder is not expanded again. The placeholder must not be
// empty, since an empty one matches at each position and the loop would not end.
std::string expand(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_P(InstallCliRefuses, AnswersTheStepThatFailedAndInstallsNothing) {
  const auto& c = GetParam();
  Release release;
  c.arrange(*this, release);
  publish(release);
  auto result = install();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, c.code);
  // The server's address is known only at run time, so the table holds placeholders that are
  // filled in here.
  std::string expected =
      expand(expand(expand(c.message, "{base}", server.url("/rel")), "{files}", server.url("/files")), "{server}",
             server.url(""));
  // A prefix match is used where the message ends in text from the HTTP client, which may differ
  // between its releases.
  if (c.message_is_prefix) {
    EXPECT_THAT(result.error().message, StartsWith(expected));
  } else {
    EXPECT_EQ(result.error().message, expected);
  }
  EXPECT_EQ(server.hits("/files/quon.exe"), c.program_downloads);
  EXPECT_FALSE(fs::exists(bin / "quon.exe"));
  // Apart from checksum failures, each refusal in the table must come before the install folder is
  // made. Checksum cases are exempt from this check but must still leave no quon.exe.
  if (c.code != InstallErrorCode::checksum_failed) {
    EXPECT_FALSE(fs::exists(bin)) << "nothing is created";
  }
}

// Blanks are valid JSON white space, so padding changes the size and not the meaning.
// ManifestOverTheSizeLimit adds (1 << 20) - 1 = 1048575 of them to the two bytes of {}, giving
// 1048577, one byte over the limit of 1048576.
std::string big(std::size_t n) { return std::string(n, ' '); }

// The positions in the messages follow from the served text. {"version":"1.0.0"} is 19 characters
// long, so the missing field is noticed at its closing brace, column 19. In ManifestNotUtf8, 14
// bytes come before \xC3, so the index, which counts from zero, is 14; in SignatureNotUtf8, the
// nine letters of untrusted put \xFF at index 9.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallCliRefuses,
    testing::Values(
        FailureCase{"SignatureBeforeTheManifestIsRead",
                    [](InstallCli&, Release& r) {
                      // This manifest is itself invalid, as the next case shows. Expecting the
                      // signature error here pins the order: the signature is checked before the
                      // manifest is parsed.
                      r.manifest = R"({"version":"1.0.0"})";
                      r.signature = "not a signature";
                    },
                    InstallErrorCode::signature_failed, "清单签名格式非法：Invalid encoding in minisign data"},
        FailureCase{"SignedManifestWithoutPlatforms",
                    [](InstallCli&, Release& r) { r.manifest = R"({"version":"1.0.0"})"; },
                    InstallErrorCode::manifest_invalid,
                    "清单解析失败（JSON 形态不符合 schema）：missing field `platforms` at line 1 column 19"},
        FailureCase{"ManifestNotJson", [](InstallCli&, Release& r) { r.manifest = "<html>"; },
                    InstallErrorCode::manifest_invalid,
                    "清单解析失败（JSON 形态不符合 schema）：expected value at line 1 column 1"},
        FailureCase{"OnlyOtherPlatforms",
                    [](InstallCli&, Release& r) {
                      // The expected message lists the names in byte order, so the capital W comes
                      // before the lower-case names. The entry Windows-amd64 also shows that the
                      // platform lookup respects letter case.
                      r.manifest = R"({"version":"2.0.0","platforms":{)"
                                   R"("linux-amd64":{"url":"http://127.0.0.1:1/a","sha256":"00"},)"
                                   R"("darwin-arm64":{"url":"http://127.0.0.1:1/b","sha256":"00"},)"
                                   R"("Windows-amd64":{"url":"http://127.0.0.1:1/c","sha256":"00"}}})";
                    },
                    InstallErrorCode::platform_unsupported,
                    "清单（版本 2.0.0）不含本平台 windows-amd64（清单里有：Windows-amd64, darwin-arm64, linux-amd64）"},
        FailureCase{
            "NoPlatforms", [](InstallCli&, Release& r) { r.manifest = R"({"version":"2.0.0","platforms":{}})"; },
            InstallErrorCode::platform_unsupported, "清单（版本 2.0.0）不含本平台 windows-amd64（清单里有：无）"},
        FailureCase{"LegacySignatureBeforeTheProgramDownload",
                    [](InstallCli&, Release& r) { r.sign_options.legacy = true; }, InstallErrorCode::signature_failed,
                    kSignatureFailed + "Unexpected signature algorithm"},
        FailureCase{"SignedByAnotherKey",
                    [](InstallCli& t, Release& r) {
                      // A valid signature over the right text but made with a new key, while
                      // install() hands over the fixture's public key.
                      r.signature = quon::testing::sign_minisign(SigningKey::generate(), t.manifest_text(r));
                    },
                    InstallErrorCode::signature_failed,
                    kSignatureFailed + "The signature was created with a different key than the one provided"},
        FailureCase{"TrustedCommentChanged",
                    [](InstallCli& t, Release& r) {
                      // The signature over the manifest stays intact. Minisign covers the trusted
                      // comment with a second signature, and that is the one that no longer
                      // matches.
                      r.signature = quon::testing::replace_trusted_comment(
                          quon::testing::sign_minisign(t.key, t.manifest_text(r)), "file:other.json");
                    },
                    InstallErrorCode::signature_failed, kSignatureFailed + "The signature verification failed"},
        FailureCase{"SignatureNotMinisign", [](InstallCli&, Release& r) { r.signature = "-----BEGIN PGP-----\n"; },
                    InstallErrorCode::signature_failed, "清单签名格式非法：Invalid encoding in minisign data"},
        FailureCase{"ManifestChangedAfterSigning",
                    [](InstallCli& t, Release& r) {
                      // Signs the manifest plus one newline while the server sends it without, so
                      // a difference of a single byte must be enough to refuse it.
                      r.signature = quon::testing::sign_minisign(t.key, t.manifest_text(r) + "\n");
                    },
                    InstallErrorCode::signature_failed, kSignatureFailed + "The signature verification failed"},
        FailureCase{"DigestWithAlgorithmPrefix", [](InstallCli&, Release& r) { r.sha256 = "sha256:" + r.sha256; },
                    InstallErrorCode::checksum_failed,
                    "下载产物的 sha256 与清单不符（期望 sha256:" + quon::cli_install::sha256_hex(kProgram) + "，实得 " +
                        quon::cli_install::sha256_hex(kProgram) + "）——已中止，未落盘",
                    false, 1},
        FailureCase{
            "DigestWithAnInnerBlank",
            [](InstallCli&, Release& r) { r.sha256 = " " + r.sha256.substr(0, 10) + " " + r.sha256.substr(10); },
            InstallErrorCode::checksum_failed,
            "下载产物的 sha256 与清单不符（期望  " + quon::cli_install::sha256_hex(kProgram).substr(0, 10) + " " +
                quon::cli_install::sha256_hex(kProgram).substr(10) + "，实得 " +
                quon::cli_install::sha256_hex(kProgram) + "）——已中止，未落盘",
            false, 1},
        FailureCase{"ProgramOtherThanListed", [](InstallCli&, Release& r) { r.program = "tampered"; },
                    InstallErrorCode::checksum_failed,
                    "下载产物的 sha256 与清单不符（期望 " + quon::cli_install::sha256_hex(kProgram) + "，实得 " +
                        quon::cli_install::sha256_hex("tampered") + "）——已中止，未落盘",
                    false, 1},
        FailureCase{"ManifestMissing", [](InstallCli& t, Release&) { t.base_env = t.server.url("/none"); },
                    InstallErrorCode::fetch_failed, "下载失败（{server}/none/latest.json）：HTTP 404 Not Found"},
        FailureCase{"SignatureMissing",
                    [](InstallCli& t, Release&) { t.server.redirect("/rel/latest.json.sig", "", 410); },
                    InstallErrorCode::fetch_failed, "下载失败（{base}/latest.json.sig）：HTTP 410 Gone"},
        FailureCase{
            "UnknownStatus", [](InstallCli& t, Release&) { t.server.redirect("/rel/latest.json.sig", "", 599); },
            InstallErrorCode::fetch_failed, "下载失败（{base}/latest.json.sig）：HTTP 599 <unknown status code>"},
        FailureCase{"ProgramMissing",
                    [](InstallCli& t, Release& r) { r.program_url = t.server.url("/files/gone.exe"); },
                    InstallErrorCode::fetch_failed, "下载失败（{files}/gone.exe）：HTTP 404 Not Found"},
        FailureCase{"SlashesOnlyBase", [](InstallCli& t, Release&) { t.base_env = "///"; },
                    InstallErrorCode::fetch_failed, "下载失败（/latest.json）：", true},
        FailureCase{"ProgramOverAnotherProtocol",
                    [](InstallCli&, Release& r) { r.program_url = "file:///etc/hostname"; },
                    InstallErrorCode::fetch_failed, "下载失败（file:///etc/hostname）：", true},
        FailureCase{"RedirectToAnotherProtocol",
                    [](InstallCli& t, Release& r) {
                      // The manifest names an http address and the switch to file comes from the
                      // redirect, so checking the first address alone would not stop it. The error
                      // names the address from the manifest, not the redirect's target.
                      r.program_url = t.server.url("/files/moved.exe");
                      t.server.redirect("/files/moved.exe", "file:///etc/hostname");
                    },
                    InstallErrorCode::fetch_failed, "下载失败（{files}/moved.exe）：", true},
        FailureCase{"EndlessRedirects",
                    [](InstallCli& t, Release& r) {
                      // The address redirects to itself, so the download ends only through a limit
                      // on redirects. The case checks that this is reported as a failed fetch.
                      r.program_url = t.server.url("/files/loop.exe");
                      t.server.redirect("/files/loop.exe", t.server.url("/files/loop.exe"));
                    },
                    InstallErrorCode::fetch_failed, "下载失败（{files}/loop.exe）：", true},
        FailureCase{"ManifestOverTheSizeLimit", [](InstallCli&, Release& r) { r.manifest = "{}" + big((1 << 20) - 1); },
                    InstallErrorCode::fetch_failed,
                    "读取响应体失败（{base}/latest.json）：response body exceeds the limit of 1048576 bytes"},
        FailureCase{"ManifestNotUtf8", [](InstallCli&, Release& r) { r.manifest = "{\"version\":\"1.\xC3\x28\"}"; },
                    InstallErrorCode::fetch_failed,
                    "清单不是合法 UTF-8：invalid utf-8 sequence of 1 bytes from index 14"},
        FailureCase{"SignatureNotUtf8", [](InstallCli&, Release& r) { r.signature = "untrusted\xFF"; },
                    InstallErrorCode::fetch_failed,
                    "签名文件不是合法 UTF-8：invalid utf-8 sequence of 1 bytes from index 9"}),
    [](const auto& info) { return info.param.name; });

// Leftovers are cleared even when the new program is refused. Both the old partial file and any
// new temporary file must be gone afterwards.
TEST_F(InstallCli, ChecksumFailureRemovesPartialsButWritesNothing) {
  fs::create_directories(bin);
  write(bin / ".quon.exe.install.77", "half");
  Release release;
  // The sha256 field still holds the digest of kProgram, so the manifest is properly signed and
  // the mismatch appears after the download.
  release.program = "tampered";
  publish(release);
  auto result = install();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, InstallErrorCode::checksum_failed);
  EXPECT_TRUE(listing(bin).empty());
}

TEST_F(InstallCli, KeepsTheOldProgramWhenTheRenameFails) {
  // A folder in quon.exe's place cannot be replaced by a file.
  fs::create_directories(bin / "quon.exe");
  // Content inside the folder lets the test see that the failed rename did not remove or empty it.
  write(bin / "quon.exe" / "inside", "old");
  publish(Release{});
  auto result = install();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, InstallErrorCode::write_failed);
  // The temporary name ends in the process id, so the test can work out the full path that the
  // message must contain.
  std::string temporary = (bin / (".quon.exe.install." + std::to_string(::getpid()))).string();
  EXPECT_EQ(result.error().message,
            "安装替换失败（" + temporary + " → " + (bin / "quon.exe").string() + "）：Is a directory (os error 21)");
  // The temporary file must be cleaned up after the failed rename, leaving the folder as the one
  // entry.
  EXPECT_EQ(listing(bin), std::vector<std::string>{"quon.exe"});
  EXPECT_EQ(read_file(bin / "quon.exe" / "inside"), "old");
}

TEST_F(InstallCli, ReportsAnInstallFolderThatCannotBeMade) {
  fs::create_directories(home);
  // A plain file at the path of bin makes creating the folder fail with "File exists". Its parent
  // is made first because write() does not create folders.
  write(bin, "a file where the folder belongs");
  publish(Release{});
  auto result = install();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, InstallErrorCode::write_failed);
  EXPECT_EQ(result.error().message, "安装根创建失败（" + bin.string() + "）：File exists (os error 17)");
}

// QUON_HOME is set but HOME is not, and the path resolver is given nothing to work with. The
// installer must report this before it touches the network, which the zero hits on the manifest
// confirm.
TEST_F(InstallCli, UnresolvableHomeIsAWriteFailure) {
  publish(Release{});
  auto parts = std::make_shared<quon::framework::AppHandle::Parts>(quon::framework::AppHandle::Parts{
      {"quon", "0.0.0", "test"},
      quon::framework::Environment::fixed({{"QUON_HOME", home.string()}, {"QUON_INSTALL_BASE_URL", base_env}}),
      quon::framework::PathResolver("test", {}),
      std::make_shared<quon::framework::Runtime>(),
      nullptr});
  auto result = install_cli(quon::framework::AppHandle(parts), ReleaseSettings{"", key.public_key_base64()});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, InstallErrorCode::write_failed);
  EXPECT_EQ(result.error().message, "unknown path");
  EXPECT_EQ(server.hits("/rel/latest.json"), 0);
}

// The four threads share one process id, and the temporary name is built from that id, so the name
// alone does not keep the installs apart. All four must still succeed and leave one complete
// program.
TEST_F(InstallCli, ConcurrentInstallsDoNotShareTheTemporaryFile) {
  Release release;
  // 4 << 20 is 4194304 bytes, well above the manifest's limit of 1048576, so the program download
  // must allow a larger body.
  release.program = std::string(4 << 20, 'x');
  release.sha256 = quon::cli_install::sha256_hex(release.program);
  publish(release);
  std::vector<std::thread> threads;
  // Several threads add to the count, hence the atomic. The expectations wait until after the
  // joins, when nothing is writing to the folder any more.
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (install()) ++succeeded;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(succeeded.load(), 4);
  EXPECT_EQ(read_file(bin / "quon.exe"), release.program);
  EXPECT_EQ(listing(bin), std::vector<std::string>{"quon.exe"});
}

// Puts a symbolic link where the temporary file will go. Opening it must fail instead of following
// the link, or the payload would overwrite the file outside the folder.
TEST(WriteCliBinary, NeverWritesThroughALinkAtTheTemporaryName) {
  TempDir dir;
  fs::path outside = dir.path() / "outside.txt";
  write(outside, "precious");
  fs::create_directories(dir.path() / "bin");
  fs::path temporary = dir.path() / "bin" / (".quon.exe.install." + std::to_string(::getpid()));
  fs::create_symlink(outside, temporary);
  auto written = quon::cli_install::write_cli_binary(dir.path() / "bin", "payload");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "落盘失败（" + temporary.string() + "）：Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_file(outside), "precious");
  // symlink_status looks at the link itself, whereas exists on the path would follow it to
  // outside.txt. The check shows that the link is removed although the write failed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
}

TEST(InstallBaseUrl, TrimsTheSettingOrFallsBackToTheBuiltInLocation) {
  struct Case {
    std::optional<std::string> setting;
    std::string base;
  };
  const std::string built_in = "https://releases.example/quon-cli-latest";
  for (const Case& c : std::vector<Case>{
           {std::nullopt, built_in},
           {"", built_in},
           {" \t\n", built_in},
           {"\xE3\x80\x80", built_in},  // an ideographic space is white space too
           {"http://a.example/x\xFF", built_in},
           {" http://a.example/r// ", "http://a.example/r"},
           {"http://a.example/r/ /", "http://a.example/r/ "},
           {"///", ""},
           {"http://a.example", "http://a.example"},
       }) {
    SCOPED_TRACE(c.setting.value_or("(unset)"));
    std::map<std::string, std::string, std::less<>> env;
    // Leaves the key out for nullopt, so an unset variable is tested apart from an empty one.
    if (c.setting) env["QUON_INSTALL_BASE_URL"] = *c.setting;
    EXPECT_EQ(quon::cli_install::install_base_url(quon::framework::Environment::fixed(env), built_in), c.base);
  }
}

TEST(DigestMatches, TrimsAndIgnoresLetterCaseOnly) {
  struct Case {
    std::string expected;
    std::string actual;
    bool matches;
  };
  // Blanks, Unicode ones included, are dropped at the ends of the expected digest but not inside
  // it. The em space literal is split in two because a hex escape takes in all hex digits that
  // follow, and the a and b of ab12 would become part of it.
  for (const Case& c : std::vector<Case>{
           {"ab12", "ab12", true},
           {" AB12\n", "ab12", true},
           {"\xE2\x80\x83"
            "ab12",
            "ab12", true},  // em space
           {"ab 12", "ab12", false},
           {"sha256:ab12", "ab12", false},
           {"ab1", "ab12", false},
           {"", "", true},
           {"\xC3\xA9", "\xC3\x89", false},  // only ASCII letters fold
       }) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(quon::cli_install::digest_matches(c.expected, c.actual), c.matches);
  }
}

// Compares with literal digests because the install tests compute their expected values with
// sha256_hex itself and would agree with a wrong result.
TEST(Sha256Hex, WritesTheDigestInLowerCaseHex) {
  EXPECT_EQ(quon::cli_install::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(quon::cli_install::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Utf8Error, NamesWhereDecodingStopped) {
  struct Case {
    std::string bytes;
    std::optional<std::string> error;
  };
  // A sequence broken by a wrong byte is "invalid", and its length counts the bytes that were good
  // so far: \xE4\xB8 followed by x gives 2. The same two bytes at the end of the text are
  // "incomplete". After \xED the byte \xA0 is already out of range, so one byte is reported.
  for (const Case& c : std::vector<Case>{
           {"plain \xE4\xB8\xAD", std::nullopt},
           {"a\xFF", "invalid utf-8 sequence of 1 bytes from index 1"},
           {"\xE4\xB8x", "invalid utf-8 sequence of 2 bytes from index 0"},
           {"ab\xE4\xB8", "incomplete utf-8 byte sequence from index 2"},
           {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
           {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
       }) {
    EXPECT_EQ(quon::cli_install::utf8_error(c.bytes), c.error);
  }
}

TEST(DownloadBytes, CapsTheBodyWhetherOrNotItsLengthIsAnnounced) {
  ReleaseServer server;
  server.serve("/small", "12345");
  // Sends 10 chunks of 1000 bytes with no Content-Length. The client learns the size of 10000 only
  // by counting, so the cap has to be applied while the body arrives.
  server.handle("/streamed", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
      std::string chunk(1000, 'z');
      for (int i = 0; i < 10; ++i) sink.write(chunk.data(), chunk.size());
      sink.done();
      return true;
    });
  });
  // The limit is inclusive: five bytes pass with a limit of 5 and fail with 4. The streamed body
  // follows the same rule with 10000 and 9999.
  EXPECT_EQ(quon::cli_install::download_bytes(server.url("/small"), 5s, 5), "12345");
  auto announced = quon::cli_install::download_bytes(server.url("/small"), 5s, 4);
  ASSERT_FALSE(announced.has_value());
  EXPECT_EQ(announced.error(),
            "读取响应体失败（" + server.url("/small") + "）：response body exceeds the limit of 4 bytes");
  EXPECT_EQ(quon::cli_install::download_bytes(server.url("/streamed"), 5s, 10000)->size(), 10000u);
  auto streamed = quon::cli_install::download_bytes(server.url("/streamed"), 5s, 9999);
  ASSERT_FALSE(streamed.has_value());
  EXPECT_EQ(streamed.error(),
            "读取响应体失败（" + server.url("/streamed") + "）：response body exceeds the limit of 9999 bytes");
}

TEST(DownloadBytes, GivesUpAtItsTimeOut) {
  ReleaseServer server;
  server.handle("/slow", [](const httplib::Request&, httplib::Response& response) {
    // The answer comes after three seconds and the client is given one, so the time-out must end
    // the wait. The expectation is a prefix because the client adds its own details.
    std::this_thread::sleep_for(3s);
    response.set_content("late", "text/plain");
  });
  auto result = quon::cli_install::download_bytes(server.url("/slow"), 1s, 100);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith("下载失败（" + server.url("/slow") + "）：Operation timed out"));
}

}  // namespace
