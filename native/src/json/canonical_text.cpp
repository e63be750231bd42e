#include "json/canonical_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <deque>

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
        // Most strings hold nothing to escape: they are written as they stand.
        if (auto plain = reader_.plain_str()) {
          out += '"';
          out += *plain;
          out += '"';
          return true;
        }
        auto s = reader_.parse_str(scratch_);
        if (!s) return false;
        append_string_text(out, *s);
        return true;
      }
      case '[':
        return array(out);
      case '{': {
        const Level* level = members();
        if (!level) return false;
        out += '{';
        bool first = true;
        for (const Member& m : level->kept) {
          if (!first) out += ',';
          first = false;
          append_string_text(out, level->name(m));
          out += ':';
          out += level->value(m);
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

  struct Member {
    std::size_t name_at, name_size, value_at, value_size;
  };
  // The members of an object being read: names and the values' canonical texts are written one
  // after another into buffers kept per depth, so an object costs no allocation of its own.
  struct Level {
    std::string names, values;
    std::vector<Member> members, kept;
    std::string_view name(const Member& m) const { return std::string_view(names).substr(m.name_at, m.name_size); }
    std::string_view value(const Member& m) const { return std::string_view(values).substr(m.value_at, m.value_size); }
  };

  // At '{': the members in byte order of their names, the last of a repeated name kept (in
  // `kept`); null when the text is not well-formed. Valid until the next object of its depth.
  const Level* members() {
    if (reader_.enter()) return nullptr;
    reader_.eat();
    if (depth_ == levels_.size()) levels_.emplace_back();
    Level& level = levels_[depth_];
    level.names.clear();
    level.values.clear();
    level.members.clear();
    level.kept.clear();
    ++depth_;
    const bool read = read_members(level);
    --depth_;
    if (!read) return nullptr;
    reader_.leave();
    if (!reader_.end_map()) return nullptr;
    const auto by_name = [&](const Member& a, const Member& b) { return level.name(a) < level.name(b); };
    auto& entries = level.members;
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
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i + 1 < entries.size() && level.name(entries[i]) == level.name(entries[i + 1])) continue;
      level.kept.push_back(entries[i]);
    }
    return &level;
  }

  bool at_object() {
    auto p = reader_.parse_whitespace();
    return p && *p == '{';
  }
  bool end() { return reader_.end().has_value(); }

 private:
  bool read_members(Level& level) {
    bool first = true;
    for (;;) {
      auto key = reader_.next_key(first, scratch_);
      if (!key) return false;
      if (!*key) return true;
      Member m{level.names.size(), (*key)->size(), 0, 0};
      level.names += **key;
      if (!reader_.parse_object_colon()) return false;
      m.value_at = level.values.size();
      if (!value(level.values)) return false;
      m.value_size = level.values.size() - m.value_at;
      level.members.push_back(m);
    }
  }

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
  std::string scratch_;
  // One per depth of nested objects; a deque, so going deeper never moves a shallower one.
  std::deque<Level> levels_;
  std::size_t depth_ = 0;
};

}  // namespace

std::optional<CanonicalMembers> canonical_members(std::string_view text) {
  // The reader takes strings byte for byte; the tree's writer replaces what is not UTF-8.
  if (!text::is_valid_utf8(text)) return std::nullopt;
  Writer writer(text);
  if (!writer.at_object()) return std::nullopt;
  const auto* level = writer.members();
  if (!level || !writer.end()) return std::nullopt;
  CanonicalMembers members;
  members.reserve(level->kept.size());
  for (const auto& m : level->kept) members.emplace_back(level->name(m), level->value(m));
  return members;
}

}  // namespace quon::json
