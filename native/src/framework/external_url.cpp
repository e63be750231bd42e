/*
 * Rewrites a URL into the form handed to the system opener, with an allow-list for the fields of a
 * mailto URL. opener_form walks the query field by field, judges each by its decoded name and
 * copies the kept ones exactly as written. The fragment is cut off, and a field whose name cannot
 * be decoded is dropped.
 */
#include "framework/external_url.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace quon::framework {

namespace {

constexpr std::string_view kMailto = "mailto:";
constexpr std::array<std::string_view, 4> kKeptFields{"subject", "body", "cc", "bcc"};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  // Only the text is folded to lower case, so the prefix must be given in lower case.
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A field name as the mail client reads it: percent-decoded, without regard to case.
std::optional<std::string> field_name(std::string_view raw) {
  std::string name;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // A cut-off escape such as "%4" makes the whole name unreadable, as does one that is not
      // hex.
      if (i + 2 >= raw.size()) return std::nullopt;
      int high = hex_value(raw[i + 1]), low = hex_value(raw[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

}  // namespace

std::string opener_form(std::string_view url) {
  if (!starts_with_ignoring_case(url, kMailto)) return std::string(url);
  std::string_view rest = url.substr(kMailto.size());
  rest = rest.substr(0, rest.find('#'));
  auto question = rest.find('?');
  std::string out(kMailto);
  out += rest.substr(0, question);
  if (question == std::string_view::npos) return out;
  char separator = '?';
  std::string_view fields = rest.substr(question + 1);
  while (!fields.empty()) {
    auto amp = fields.find('&');
    std::string_view field = fields.substr(0, amp);
    fields = amp == std::string_view::npos ? std::string_view() : fields.substr(amp + 1);
    // The name is decoded for the comparison alone: "%61ttach=f" reads as attach and is dropped
    // like "attach=f".
    auto name = field_name(field.substr(0, field.find('=')));
    if (!name || std::find(kKeptFields.begin(), kKeptFields.end(), *name) == kKeptFields.end()) continue;
    // The question mark goes before the first field kept, not the first one seen:
    // "mailto:x?attach=f&cc=y" becomes "mailto:x?cc=y".
    out += separator;
    out += field;
    separator = '&';
  }
  return out;
}

}  // namespace quon::framework
