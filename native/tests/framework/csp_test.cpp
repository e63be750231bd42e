/*
 * Tests how the content security policy for a served page is put together. assemble_csp merges
 * script hashes and a style nonce into the configured policy, fill_style_nonce writes the same
 * nonce into the HTML, and make_nonce supplies a new one. Policy and document must receive the
 * same nonce, or the styles that carry it do not match.
 */
#include "framework/csp.hpp"

#include <gtest/gtest.h>

#include "app/app_context.hpp"

namespace quon::framework {
namespace {

// Pins the length in bytes; a deliberate policy change needs a new number here and a new expected
// text in the next test.
TEST(Csp, ConfiguredPolicyIsExact) { EXPECT_EQ(app::kContentSecurityPolicy.size(), 176u); }

TEST(Csp, AssemblyAddsHashesAndNonceWithoutLosingSources) {
  struct Case {
    std::string_view policy;
    std::vector<std::string> hashes;
    std::string_view nonce;
    std::string_view expected;
  };
  // Hashes go to script-src, which is added when absent, and the nonce goes to style-src. 'none'
  // is dropped once a nonce joins it, because it has meaning only as the sole source. An empty
  // nonce adds nothing, and stray spaces and empty directives disappear.
  const Case cases[] = {
      {app::kContentSecurityPolicy,
       {"'sha256-A'", "'sha256-B'"},
       "N1",
       "default-src 'self'; connect-src 'self' ws://*:* wss://*:* http://*:* https://*:*; "
       "style-src 'self' 'unsafe-inline' 'nonce-N1'; img-src 'self' data: asset: https://*; font-src 'self' data:; "
       "script-src 'self' 'sha256-A' 'sha256-B'"},
      {"script-src 'self' https://cdn; style-src 'none'",
       {"'sha256-A'"},
       "N2",
       "script-src 'self' https://cdn 'sha256-A'; style-src 'nonce-N2'"},
      {"img-src *", {"'sha256-A'"}, "", "img-src *; script-src 'sha256-A'"},
      {"  default-src  'self' ;; ", {}, "", "default-src 'self'"},
  };
  for (const auto& c : cases) EXPECT_EQ(assemble_csp(c.policy, c.hashes, c.nonce), c.expected) << c.policy;
}

TEST(Csp, NonceFillsEveryPlaceholder) {
  EXPECT_EQ(fill_style_nonce("<style nonce=\"__QUON_STYLE_NONCE__\"></style><i __QUON_STYLE_NONCE__>", "abc"),
            "<style nonce=\"abc\"></style><i abc>");
  EXPECT_EQ(fill_style_nonce("no placeholder", "abc"), "no placeholder");
}

// 24 characters with no = padding are exactly 18 bytes in Base64. The application test cuts 24
// characters out of the policy, so both must change together.
TEST(Csp, NoncesAreFreshBase64) {
  auto a = make_nonce();
  auto b = make_nonce();
  EXPECT_EQ(a.size(), 24u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"), std::string::npos);
}

}  // namespace
}  // namespace quon::framework
