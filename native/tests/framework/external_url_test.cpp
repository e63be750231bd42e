/*
 * Tests the rewriting of an address just before it goes to the system opener. Mail links lose
 * every field that is not on a short list, while other addresses pass through unchanged.
 */
#include "framework/external_url.hpp"

#include <gtest/gtest.h>

namespace quon::framework {
namespace {

// subject, body, cc and bcc survive, in any letter case. A name is decoded only to judge it and is
// passed on as written, so %73ubject=s stays encoded. A name with a broken escape is dropped. The
// question mark goes when no field is left, a fragment is cut off with all that follows it, and
// the scheme comes out in lower case.
TEST(OpenerForm, MailLinksKeepTheirAddressesAndOnlyTheHarmlessFields) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"mailto:sales@example.com", "mailto:sales@example.com"},
      {"mailto:a@b.c,d@e.f?subject=Hi%20there&body=x&cc=c@d.e&bcc=f@g.h",
       "mailto:a@b.c,d@e.f?subject=Hi%20there&body=x&cc=c@d.e&bcc=f@g.h"},
      {"mailto:a@b.c?attach=/etc/passwd", "mailto:a@b.c"},
      {"mailto:a@b.c?attachment=%2Fhome%2Fu%2F.ssh%2Fid_rsa&subject=s", "mailto:a@b.c?subject=s"},
      {"mailto:a@b.c?subject=s&Attach=/x&BODY=b", "mailto:a@b.c?subject=s&BODY=b"},
      // Names are read as the mail client reads them: percent-decoded.
      {"mailto:a@b.c?%61ttach=/x&%73ubject=s", "mailto:a@b.c?%73ubject=s"},
      {"mailto:a@b.c?to=x@y.z&from=q@r.s&in-reply-to=m&x-header=1&=v&&body", "mailto:a@b.c?body"},
      {"mailto:a@b.c?subject%=1", "mailto:a@b.c"},
      {"mailto:a@b.c#frag?attach=/x", "mailto:a@b.c"},
      {"MAILTO:a@b.c?attach=/x", "mailto:a@b.c"},
      {"mailto:?body=only", "mailto:?body=only"},
      // Other addresses pass unchanged.
      {"https://example.com/a?attach=1#x", "https://example.com/a?attach=1#x"},
      {"tel:+86-20-1234?x=1", "tel:+86-20-1234?x=1"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(opener_form(url), want) << url;
}

}  // namespace
}  // namespace quon::framework
