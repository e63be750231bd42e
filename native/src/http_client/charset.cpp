#include "http_client/charset.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

#include "http_client/redirect_policy.hpp"
#include "text/utf8.hpp"

namespace quon::http_client {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Labels that name an encoding whose usual reading is wider than the one glibc gives the same
// name: servers that say latin1 or gb2312 send windows-1252 and GBK in practice.
struct Alias {
  std::string_view label;
  std::string_view iconv_name;
};
constexpr std::array kAliases{
    Alias{"utf-8", "UTF-8"},
    Alias{"utf8", "UTF-8"},
    Alias{"unicode-1-1-utf-8", "UTF-8"},
    Alias{"iso-8859-1", "WINDOWS-1252"},
    Alias{"iso8859-1", "WINDOWS-1252"},
    Alias{"iso_8859-1", "WINDOWS-1252"},
    Alias{"latin1", "WINDOWS-1252"},
    Alias{"l1", "WINDOWS-1252"},
    Alias{"us-ascii", "WINDOWS-1252"},
    Alias{"ascii", "WINDOWS-1252"},
    Alias{"cp1252", "WINDOWS-1252"},
    Alias{"windows-1252", "WINDOWS-1252"},
    Alias{"gb2312", "GBK"},
    Alias{"x-gbk", "GBK"},
    Alias{"gbk", "GBK"},
    Alias{"chinese", "GBK"},
    Alias{"csgb2312", "GBK"},
};

std::string iconv_name_for(std::string_view label) {
  std::string l = lower(trim(label));
  for (const auto& alias : kAliases) {
    if (alias.label == l) return std::string(alias.iconv_name);
  }
  std::string upper(l);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper;
}

// The bytes of one code unit of the encodings whose characters are whole units of more than one
// byte: a unit that is no character is skipped whole, so decoding stays in step.
std::size_t code_unit_size(const std::string& iconv_name) {
  for (std::string_view wide : {"UCS-4", "UTF-32", "WCHAR_T", "UCS4", "UTF32"}) {
    if (iconv_name.starts_with(wide)) return 4;
  }
  for (std::string_view narrow : {"UCS-2", "UTF-16", "UNICODE", "UCS2", "UTF16"}) {
    if (iconv_name.starts_with(narrow)) return 2;
  }
  return 1;
}

// Decodes with glibc iconv; a code unit that cannot start a character becomes U+FFFD and decoding
// goes on after it. nullopt when iconv does not know the encoding. The result is well-formed
// UTF-8: glibc writes code points past U+10FFFF from UCS-4 and WCHAR_T as if they were
// characters, and those sequences are replaced too.
std::optional<std::string> iconv_decode(std::string_view bytes, const std::string& from) {
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  const std::size_t unit = code_unit_size(from);
  std::string out;
  out.reserve(bytes.size() * 2 + 16);
  std::array<char, 4096> buffer;
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    std::size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer.data(), buffer.size() - dst_left);
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    out.append(kReplacement);
    if (errno == EINVAL) break;  // a character cut off by the end of the body
    const std::size_t skipped = std::min(unit, in_left);
    in += skipped;
    in_left -= skipped;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* dst = buffer.data();
  std::size_t dst_left = buffer.size();
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buffer.data(), buffer.size() - dst_left);
  iconv_close(cd);
  if (!text::is_valid_utf8(out)) return text::utf8_lossy(out);
  return out;
}

}  // namespace

std::optional<std::string> charset_of(std::string_view content_type) {
  std::size_t i = content_type.find(';');
  if (i == std::string_view::npos) return std::nullopt;
  const std::size_t n = content_type.size();
  while (i < n) {
    while (i < n && (content_type[i] == ';' || content_type[i] == ' ' || content_type[i] == '\t')) ++i;
    std::size_t name_start = i;
    while (i < n && content_type[i] != '=' && content_type[i] != ';') ++i;
    std::string_view name = trim(content_type.substr(name_start, i - name_start));
    if (i >= n || content_type[i] == ';') continue;  // a parameter without a value
    ++i;
    while (i < n && (content_type[i] == ' ' || content_type[i] == '\t')) ++i;
    std::string value;
    if (i < n && content_type[i] == '"') {
      // A quoted value may hold ';' and escaped characters.
      for (++i; i < n && content_type[i] != '"'; ++i) {
        if (content_type[i] == '\\' && i + 1 < n) ++i;
        value.push_back(content_type[i]);
      }
      while (i < n && content_type[i] != ';') ++i;
    } else {
      std::size_t value_start = i;
      while (i < n && content_type[i] != ';') ++i;
      value = std::string(trim(content_type.substr(value_start, i - value_start)));
    }
    if (iequals(name, "charset")) {
      if (value.empty()) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return text::utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) {
    if (auto text = iconv_decode(bytes.substr(2), "UTF-16LE")) return *text;
  }
  if (bytes.starts_with("\xFE\xFF")) {
    if (auto text = iconv_decode(bytes.substr(2), "UTF-16BE")) return *text;
  }
  std::optional<std::string> charset = content_type ? charset_of(*content_type) : std::nullopt;
  if (!charset) return text::utf8_lossy(bytes);
  std::string name = iconv_name_for(*charset);
  if (name == "UTF-8") return text::utf8_lossy(bytes);
  if (auto text = iconv_decode(bytes, name)) return *text;
  return text::utf8_lossy(bytes);
}

}  // namespace quon::http_client
