#include "json/canonical_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "json/string_text.hpp"
#include "json/text_reader.hpp"
#include "text/utf8.hpp"

namespace quon::json {

namespace {

// Objects up to this size are sorted in place.
constexpr std::size_t kFewMembers = 32;

template <class N>
void append_integer(std::string& out, N n) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void append_number(std::string& out, const ParsedNumber& n) {
  if (auto* u = std::get_if<std::uint64_t>(&n)) return append_integer(out, *u);
  if (auto* i = std::get_if<std::int64_t>(&n)) return append_integer(out, *i);
  // Floating point is rare here; its shortest form is the library's to write.
  out += dump_compact(Json(std::get<double>(n)));
}

class Writer {
 public:
  explicit Writer(std::string_view text) : reader_(text) {}

  bool value(std::string& out) {
    auto p = reader_.parse_whitespace();
    if (!p) return false;
    switch (*p) {
      case 'n':
        reader_.eat();
        return literal(out, "ull", "null");
      case 't':
        reader_.eat();
        return literal(out, "rue", "true");
      case 'f':
        reader_.eat();
        return literal(out, "alse", "false");
      case '-': {
        reader_.eat();
        auto n = reader_.parse_integer(false);
        if (!n) return false;
        append_number(out, *n);
        return true;
      }
      case '"': {
        reader_.eat();
        std::string scratch;
        auto s = reader_.parse_str(scratch);
        if (!s) return false;
        append_string_text(out, *s);
        return true;
      }
      case '[':
        return array(out);
      case '{': {
        auto entries = members();
        if (!entries) return false;
        out += '{';
        bool first = true;
        for (const auto& [name, text] : *entries) {
          if (!first) out += ',';
          first = false;
          append_string_text(out, name);
          out += ':';
          out += text;
        }
        out += '}';
        return true;
      }
      default: {
        if (*p < '0' || *p > '9') return false;
        auto n = reader_.parse_integer(true);
        if (!n) return false;
        append_number(out, *n);
        return true;
      }
    }
  }

  // At '{': the members, each value written on its own, sorted by name with the last of a
  // repeated name kept.
  std::optional<CanonicalMembers> members() {
    if (reader_.enter()) return std::nullopt;
    reader_.eat();
    CanonicalMembers entries;
    bool first = true;
    std::string scratch;
    for (;;) {
      auto key = reader_.next_key(first, scratch);
      if (!key) return std::nullopt;
      if (!*key) break;
      std::string name(**key);
      if (!reader_.parse_object_colon()) return std::nullopt;
      std::string text;
      if (!value(text)) return std::nullopt;
      entries.emplace_back(std::move(name), std::move(text));
    }
    reader_.leave();
    if (!reader_.end_map()) return std::nullopt;
    const auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (entries.size() <= kFewMembers) {
      // Stable, and without the buffer the library's stable sort allocates.
      for (std::size_t i = 1; i < entries.size(); ++i) {
        for (std::size_t j = i; j > 0 && by_name(entries[j], entries[j - 1]); --j)
          std::swap(entries[j], entries[j - 1]);
      }
    } else {
      std::stable_sort(entries.begin(), entries.end(), by_name);
    }
    // Of equal names the sort keeps the arrival order: the last one stays.
    auto kept =
        std::unique(entries.rbegin(), entries.rend(), [](const auto& a, const auto& b) { return a.first == b.first; });
    entries.erase(entries.begin(), kept.base());
    return entries;
  }

  bool at_object() {
    auto p = reader_.parse_whitespace();
    return p && *p == '{';
  }
  bool end() { return reader_.end().has_value(); }

 private:
  bool literal(std::string& out, std::string_view rest, std::string_view word) {
    if (!reader_.parse_ident(rest)) return false;
    out += word;
    return true;
  }

  bool array(std::string& out) {
    if (reader_.enter()) return false;
    reader_.eat();
    out += '[';
    bool first = true;
    for (bool written = false;; written = true) {
      auto more = reader_.has_next_element(first);
      if (!more) return false;
      if (!*more) break;
      if (written) out += ',';
      if (!value(out)) return false;
    }
    reader_.leave();
    if (!reader_.end_seq()) return false;
    out += ']';
    return true;
  }

  TextReader reader_;
};

}  // namespace

std::optional<CanonicalMembers> canonical_members(std::string_view text) {
  // The reader takes strings byte for byte; the tree's writer replaces what is not UTF-8.
  if (!text::is_valid_utf8(text)) return std::nullopt;
  Writer writer(text);
  if (!writer.at_object()) return std::nullopt;
  auto members = writer.members();
  if (!members || !writer.end()) return std::nullopt;
  return members;
}

}  // namespace quon::json
