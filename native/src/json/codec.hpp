/*
 * Converts between C++ types and JSON by picking a Codec at compile time; codecs of containers and
 * records call those of their parts. parse_text drives a TextReader over a whole text, while
 * from_value walks a parsed tree, and both share the helpers that hold the rules for ranges, names
 * and missing members. Those helpers make errors without a position, which the text route adds
 * through fix_position. Reading a container keeps one order: peek, enter, eat the bracket, body,
 * leave, closing check. For output, to_text must give the same text as dumping what write builds.
 */
#pragma once

// Typed reading and writing of JSON. Every type has a Codec with
//   read(TextReader&)        from text, errors with positions,
//   from_value(const Json&)  from an IPC argument value, errors without positions,
//   write(const T&)          to a value in declaration order.
// Records declare their fields once in a RecordTraits table; enums their strings in EnumTraits.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json_error.hpp"
#include "json/json_value.hpp"
#include "json/text_reader.hpp"

namespace quon::json {

// Names the kind of value found, for the "got this, expected that" part of an error. A signed
// integer that is not negative is described as unsigned, so 5 reads the same however the tree
// stores it.
Unexpected unexpected_of(const Json& value);

// Left undefined on purpose of the lookup: a type that matches no specialization below fails to
// compile instead of being converted in some default way.
template <class T>
struct Codec;

// A specialization supplies name and fields, a tuple of Field entries. The order of that tuple is
// the order of writing and of the array form.
template <class T>
struct RecordTraits;

// A specialization supplies name and names, where names is indexed by the enumerator's numeric
// value.
template <class T>
struct EnumTraits;

// True once RecordTraits is specialized for T with both members. A type that also satisfied Enum
// would make the choice of Codec ambiguous, so each type gets only one kind of traits.
template <class T>
concept Record = requires {
  RecordTraits<T>::fields;
  RecordTraits<T>::name;
};

template <class T>
concept Enum = requires {
  EnumTraits<T>::names;
  EnumTraits<T>::name;
};

// ---------- scalars ----------

template <>
struct Codec<std::string> {
  static constexpr std::string_view expecting = "a string";
  static JsonResult<std::string> read(TextReader& r) {
    auto p = r.parse_whitespace();
    if (!p) return std::unexpected(r.peek_error(SyntaxCode::eof_while_parsing_value));
    if (*p != '"') return std::unexpected(r.peek_invalid_type(expecting));
    r.eat();
    // parse_str yields a view that may rest on scratch, so the result is copied into a string of
    // its own before scratch goes away.
    std::string scratch;
    auto s = r.parse_str(scratch);
    if (!s) return std::unexpected(s.error());
    return std::string(*s);
  }
  static JsonResult<std::string> from_value(const Json& v) {
    if (v.is_string()) return v.get_ref<const std::string&>();
    return std::unexpected(invalid_type(unexpected_of(v), expecting));
  }
  static OrderedJson write(const std::string& s) { return s; }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view expecting = "a boolean";
  static JsonResult<bool> read(TextReader& r) {
    auto p = r.parse_whitespace();
    if (!p) return std::unexpected(r.peek_error(SyntaxCode::eof_while_parsing_value));
    // The first letter decides which word it has to be; once it is eaten, only the rest is
    // compared, so "trux" fails in parse_ident and not as a wrong type.
    if (*p == 't' || *p == 'f') {
      r.eat();
      auto ident = r.parse_ident(*p == 't' ? "rue" : "alse");
      if (!ident) return std::unexpected(ident.error());
      return *p == 't';
    }
    return std::unexpected(r.peek_invalid_type(expecting));
  }
  static JsonResult<bool> from_value(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(invalid_type(unexpected_of(v), expecting));
  }
  static OrderedJson write(bool b) { return b; }
};

// The match is on the exact type. Another integral type runs through without a return, which is no
// constant expression, so using its expecting text does not compile.
template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
}

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Codec<T> {
  static constexpr std::string_view expecting = integer_name<T>();

  // The range check shared by text and tree. For std::uint16_t, 70000 and -1 are invalid values,
  // whereas 1.5 is an invalid type; a floating point number is refused even when it is whole, as
  // 3.0 is.
  static JsonResult<T> visit(const ParsedNumber& n) {
    if (auto* u = std::get_if<std::uint64_t>(&n)) {
      if (*u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(*u);
      return std::unexpected(invalid_value(Unexpected::of_unsigned(*u), expecting));
    }
    if (auto* i = std::get_if<std::int64_t>(&n)) {
      // Split by signedness because comparing a negative number with an unsigned limit would
      // convert it to a huge unsigned one. The unsigned branch therefore tests for zero or more
      // before it casts.
      if constexpr (std::is_signed_v<T>) {
        if (*i >= std::numeric_limits<T>::min() && *i <= std::numeric_limits<T>::max()) return static_cast<T>(*i);
      } else {
        if (*i >= 0 && static_cast<std::uint64_t>(*i) <= std::numeric_limits<T>::max()) return static_cast<T>(*i);
      }
      return std::unexpected(invalid_value(Unexpected::of_signed(*i), expecting));
    }
    return std::unexpected(invalid_type(Unexpected::of_float(std::get<double>(n)), expecting));
  }

  static JsonResult<T> read(TextReader& r) {
    auto p = r.parse_whitespace();
    if (!p) return std::unexpected(r.peek_error(SyntaxCode::eof_while_parsing_value));
    bool negative = *p == '-';
    if (!negative && (*p < '0' || *p > '9')) return std::unexpected(r.peek_invalid_type(expecting));
    if (negative) r.eat();
    // The minus sign is already eaten, so the reader is told through the argument whether the
    // digits belong to a positive number.
    auto n = r.parse_integer(!negative);
    if (!n) return std::unexpected(n.error());
    auto v = visit(*n);
    // visit sees only the number and not the reader, so a range error receives its position here.
    if (!v) return std::unexpected(r.fix_position(v.error()));
    return v;
  }

  static JsonResult<T> from_value(const Json& v) {
    // Unsigned is tested first because is_number_integer is true for unsigned values too, and
    // reading one above the int64 range as signed would turn it negative.
    if (v.is_number_unsigned()) return visit(ParsedNumber{v.get<std::uint64_t>()});
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      return visit(i >= 0 ? ParsedNumber{static_cast<std::uint64_t>(i)} : ParsedNumber{i});
    }
    if (v.is_number_float()) return visit(ParsedNumber{v.get<double>()});
    return std::unexpected(invalid_type(unexpected_of(v), expecting));
  }

  static OrderedJson write(T v) { return v; }
};

// Any JSON value, kept as parsed (object members in byte order).
template <>
struct Codec<Json> {
  static JsonResult<Json> read(TextReader& r) { return r.parse_value(); }
  static JsonResult<Json> from_value(const Json& v) { return v; }
  static OrderedJson write(const Json& v) { return OrderedJson(v); }
};

// ---------- containers ----------

template <class T>
struct Codec<std::optional<T>> {
  static JsonResult<std::optional<T>> read(TextReader& r) {
    // An n can only start null here, so none is decided before T is consulted. An optional Json
    // member thus reads null as none and never as a Json holding null. At the end of the text T's
    // own codec reports the error.
    auto p = r.parse_whitespace();
    if (p && *p == 'n') {
      r.eat();
      auto ident = r.parse_ident("ull");
      if (!ident) return std::unexpected(ident.error());
      return std::optional<T>{};
    }
    auto v = Codec<T>::read(r);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>{std::move(*v)};
  }
  static JsonResult<std::optional<T>> from_value(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = Codec<T>::from_value(v);
    if (!inner) return std::unexpected(inner.error());
    return std::optional<T>{std::move(*inner)};
  }
  static OrderedJson write(const std::optional<T>& v) {
    // None is written as null. Leaving the member out altogether is decided by the record's codec,
    // since only it can drop the key.
    if (!v) return nullptr;
    return Codec<T>::write(*v);
  }
};

// Runs the closing check after a container body: its own error counts only when the body
// succeeded; a body error still gets the position at which the closing check stopped.
template <class T>
JsonResult<T> finish_container(TextReader& r, JsonResult<T> body, JsonResult<void> (TextReader::*close)()) {
  auto closed = (r.*close)();
  if (!body) return std::unexpected(r.fix_position(body.error()));
  if (!closed) return std::unexpected(r.fix_position(closed.error()));
  return body;
}

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expecting = "a sequence";
  static JsonResult<std::vector<T>> read(TextReader& r) {
    auto p = r.parse_whitespace();
    if (!p) return std::unexpected(r.peek_error(SyntaxCode::eof_while_parsing_value));
    if (*p != '[') return std::unexpected(r.peek_invalid_type(expecting));
    // A refused enter returns at once with no leave to match it; after a successful one, leave
    // runs whatever the body gives.
    if (auto e = r.enter()) return std::unexpected(*e);
    r.eat();
    // The body is a lambda called on the spot so that its early returns still pass through leave
    // and finish_container below.
    auto body = [&]() -> JsonResult<std::vector<T>> {
      std::vector<T> out;
      bool first = true;
      for (;;) {
        auto more = r.has_next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) return out;
        auto element = Codec<T>::read(r);
        if (!element) return std::unexpected(element.error());
        out.push_back(std::move(*element));
      }
    }();
    r.leave();
    return finish_container(r, std::move(body), &TextReader::end_seq);
  }
  static JsonResult<std::vector<T>> from_value(const Json& v) {
    // The first element that fails ends the conversion with its error; no partly filled vector is
    // returned.
    if (!v.is_array()) return std::unexpected(invalid_type(unexpected_of(v), expecting));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
      auto e = Codec<T>::from_value(element);
      if (!e) return std::unexpected(e.error());
      out.push_back(std::move(*e));
    }
    return out;
  }
  static OrderedJson write(const std::vector<T>& v) {
    OrderedJson out = OrderedJson::array();
    for (const auto& element : v) out.push_back(Codec<T>::write(element));
    return out;
  }
};

// A map keyed by text, in byte order of its keys; a repeated key replaces the earlier entry.
template <class T>
struct Codec<std::map<std::string, T>> {
  static constexpr std::string_view expecting = "a map";
  static JsonResult<std::map<std::string, T>> read(TextReader& r) {
    auto p = r.parse_whitespace();
    if (!p) return std::unexpected(r.peek_error(SyntaxCode::eof_while_parsing_value));
    if (*p != '{') return std::unexpected(r.peek_invalid_type(expecting));
    if (auto e = r.enter()) return std::unexpected(*e);
    r.eat();
    auto body = [&]() -> JsonResult<std::map<std::string, T>> {
      std::map<std::string, T> out;
      bool first = true;
      std::string scratch;
      for (;;) {
        auto key = r.next_key(first, scratch);
        if (!key) return std::unexpected(key.error());
        if (!*key) return out;
        // The entry gets its own copy of the key, since the one from next_key may rest on scratch,
        // which the next round writes to again.
        std::string name(**key);
        if (auto c = r.parse_object_colon(); !c) return std::unexpected(c.error());
        auto value = Codec<T>::read(r);
        if (!value) return std::unexpected(value.error());
        // insert_or_assign lets the later entry win: {"a":1,"a":2} gives a map with a = 2. Records
        // differ, as they refuse a repeated field.
        out.insert_or_assign(std::move(name), std::move(*value));
      }
    }();
    r.leave();
    return finish_container(r, std::move(body), &TextReader::end_map);
  }
  static JsonResult<std::map<std::string, T>> from_value(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(unexpected_of(v), expecting));
    std::map<std::string, T> out;
    for (const auto& [key, value] : v.items()) {
      auto e = Codec<T>::from_value(value);
      if (!e) return std::unexpected(e.error());
      out.insert_or_assign(key, std::move(*e));
    }
    return out;
  }
  static OrderedJson write(const std::map<std::string, T>& v) {
    OrderedJson out = OrderedJson::object();
    for (const auto& [key, value] : v) out[key] = Codec<T>::write(value);
    return out;
  }
};

// ---------- enums ----------
// Exchanged as one string per value; the object form {"value": null} is accepted too.

template <Enum E>
struct Codec<E> {
  using Traits = EnumTraits<E>;

  // The enumerators must count up from 0 in the order of names, and e must be one of them, because
  // the index is not checked. match relies on the same numbering in the other direction.
  static std::string_view to_string(E e) { return Traits::names[static_cast<std::size_t>(e)]; }

  // Compares exactly, with case. The unknown_variant error lists the accepted names and has no
  // position yet.
  static JsonResult<E> match(std::string_view s) {
    for (std::size_t i = 0; i < Traits::names.size(); ++i)
      if (Traits::names[i] == s) return static_cast<E>(i);
    return std::unexpected(unknown_variant(s, Traits::names));
  }

  static JsonResult<E> read_identifier(TextReader& r) {
    auto p = r.parse_whitespace();
    if (!p) return std::unexpected(r.peek_error(SyntaxCode::eof_while_parsing_value));
    if (*p != '"') return std::unexpected(r.peek_invalid_type("variant identifier"));
    r.eat();
    std::string scratch;
    auto s = r.parse_str(scratch);
    if (!s) return std::unexpected(s.error());
    auto e = match(*s);
    if (!e) return std::unexpected(r.fix_position(e.error()));
    return e;
  }

  // Accepts "name" or {"name": null}. In the object form the name is matched before its value is
  // looked at, so an unknown name is reported ahead of a value that is not null.
  static JsonResult<E> read(TextReader& r) {
    auto p = r.parse_whitespace();
    if (!p) return std::unexpected(r.peek_error(SyntaxCode::eof_while_parsing_value));
    if (*p == '"') return read_identifier(r);
    if (*p != '{') return std::unexpected(r.peek_error(SyntaxCode::expected_some_value));
    if (auto e = r.enter()) return std::unexpected(*e);
    r.eat();
    auto value = read_identifier(r);
    if (!value) return value;
    if (auto c = r.parse_object_colon(); !c) return std::unexpected(c.error());
    auto q = r.parse_whitespace();
    if (!q) return std::unexpected(r.peek_error(SyntaxCode::eof_while_parsing_value));
    if (*q != 'n') return std::unexpected(r.peek_invalid_type("unit"));
    r.eat();
    if (auto ident = r.parse_ident("ull"); !ident) return std::unexpected(ident.error());
    r.leave();
    // Only a closing brace may follow the null; a comma that starts a second member is refused as
    // well.
    auto close = r.parse_whitespace();
    if (!close) return std::unexpected(r.error(SyntaxCode::eof_while_parsing_object));
    if (*close != '}') return std::unexpected(r.error(SyntaxCode::expected_some_value));
    r.eat();
    return value;
  }

  static JsonResult<E> from_value(const Json& v) {
    if (v.is_string()) return match(v.get_ref<const std::string&>());
    if (v.is_object()) {
      // The member count is checked first, so {} and objects with two members fail here and
      // begin() below always points at a member.
      if (v.size() != 1) return std::unexpected(invalid_value(Unexpected::map(), "map with a single key"));
      auto member = v.items().begin();
      auto e = match(member.key());
      if (!e) return e;
      if (!member.value().is_null()) return std::unexpected(invalid_type(unexpected_of(member.value()), "unit"));
      return e;
    }
    return std::unexpected(invalid_type(unexpected_of(v), "string or map"));
  }

  static OrderedJson write(E e) { return std::string(to_string(e)); }
};

template <Enum E>
std::string_view to_string(E e) {
  return Codec<E>::to_string(e);
}

// ---------- records ----------

enum class Presence {
  required,   // must be present (object and array form)
  optional,   // std::optional member: absent from an object means none; the array form still needs it
  defaulted,  // absent (object) or left off the end (array) takes the default
};

// One row of a record's table: which key belongs to which member and what happens when it is
// absent. make_default must be set when presence is defaulted, because it is called without a
// check. An empty alias means there is none.
template <class R, class T>
struct Field {
  using record_type = R;
  using value_type = T;
  std::string_view key;
  T R::*member;
  Presence presence = Presence::required;
  std::string_view alias = {};
  T (*make_default)() = nullptr;
  bool omit_when_none = false;

  // Returns a changed copy, so calls can be chained inside a constexpr table. The alias is
  // accepted on reading only; writing uses key.
  constexpr Field with_alias(std::string_view a) const {
    Field f = *this;
    f.alias = a;
    return f;
  }
  // Written only when it holds a value.
  constexpr Field omitted_when_none() const {
    Field f = *this;
    f.omit_when_none = true;
    return f;
  }
};

// With a std::optional member this demands that the key be there but still accepts null as its
// value, unlike optional below.
template <class R, class T>
constexpr Field<R, T> required(std::string_view key, T R::*member) {
  return Field<R, T>{key, member, Presence::required};
}

template <class R, class T>
constexpr Field<R, std::optional<T>> optional(std::string_view key, std::optional<T> R::*member) {
  return Field<R, std::optional<T>>{key, member, Presence::optional};
}

// T is deduced from the function pointer as well as from the member, so a lambda has to be turned
// into a pointer first, for instance with a leading plus.
template <class R, class T>
constexpr Field<R, T> defaulted(std::string_view key, T R::*member, T (*make_default)()) {
  return Field<R, T>{key, member, Presence::defaulted, {}, make_default};
}

// A ready-made make_default for members whose default is the empty or zero value of their type.
template <class T>
T none_default() {
  return T{};
}

template <Record R>
struct Codec<R> {
  using Traits = RecordTraits<R>;
  static constexpr auto& fields = Traits::fields;
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(Traits::fields)>>;
  // Records that refuse keys they do not declare set deny_unknown_fields.
  static constexpr bool deny_unknown = [] {
    if constexpr (requires { Traits::deny_unknown_fields; })
      return Traits::deny_unknown_fields;
    else
      return false;
  }();

  template <std::size_t I>
  using FieldAt = std::remove_cvref_t<decltype(std::get<I>(Traits::fields))>;
  template <std::size_t I>
  using ValueAt = typename FieldAt<I>::value_type;

  template <std::size_t... I>
  static constexpr std::array<std::string_view, N> keys_of(std::index_sequence<I...>) {
    return {std::get<I>(Traits::fields).key...};
  }
  // The declared keys without aliases, listed in the error for an unknown field.
  static constexpr std::array<std::string_view, N> keys = keys_of(std::make_index_sequence<N>{});

  static std::string expecting() { return "struct " + std::string(Traits::name); }
  static std::string seq_expecting() {
    return expecting() + " with " + std::to_string(N) + (N == 1 ? " element" : " elements");
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Tries the fields in declaration order and stops assigning after the first hit, so a key or
  // alias used by two fields belongs to the earlier one. npos means no field has that name.
  template <std::size_t... I>
  static std::size_t find_impl(std::string_view key, std::index_sequence<I...>) {
    std::size_t found = npos;
    ((found == npos && (std::get<I>(fields).key == key ||
                        (!std::get<I>(fields).alias.empty() && std::get<I>(fields).alias == key))
          ? (found = I, true)
          : false),
     ...);
    return found;
  }
  static std::size_t find(std::string_view key) { return find_impl(key, std::make_index_sequence<N>{}); }

  // Declared only so that decltype can name the tuple. Each value type is wrapped in one more
  // optional: for an optional member the outer one says that the key was seen, the inner one
  // whether it held a value.
  template <std::size_t... I>
  static auto make_slots(std::index_sequence<I...>) -> std::tuple<std::optional<ValueAt<I>>...>;
  using Slots = decltype(make_slots(std::make_index_sequence<N>{}));

  // Reads the value of field `index` into its slot; duplicates are refused before reading.
  template <class Source>
  static JsonResult<void> fill(Slots& slots, std::size_t index, Source&& read_value) {
    JsonResult<void> result;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((index == I ? (result = fill_one<I>(slots, read_value), true) : false) || ...);
    }
    (std::make_index_sequence<N>{});
    return result;
  }

  template <std::size_t I, class Source>
  static JsonResult<void> fill_one(Slots& slots, Source& read_value) {
    auto& slot = std::get<I>(slots);
    // A key and its alias share one slot, so using both in one object is a duplicate, reported
    // under the declared key. An explicit null fills the slot as well and makes a second
    // occurrence fail.
    if (slot) return std::unexpected(duplicate_field(std::get<I>(fields).key));
    auto value = read_value.template operator()<ValueAt<I>>();
    if (!value) return std::unexpected(value.error());
    slot = std::move(*value);
    return {};
  }

  // Missing members: the first required one (declaration order) is named.
  static JsonResult<R> assemble(Slots& slots) {
    // Every declared field is assigned below or fails, so initializers in R itself survive only
    // for members missing from the table. Absent fields take make_default or an empty value
    // instead.
    R out{};
    std::optional<JsonError> missing;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((missing ? void() : [&] {
         const auto& f = std::get<I>(fields);
         auto& slot = std::get<I>(slots);
         if (slot) {
           out.*(f.member) = std::move(*slot);
         } else if (f.presence == Presence::required) {
           missing = missing_field(f.key);
         } else if (f.presence == Presence::defaulted) {
           out.*(f.member) = f.make_default();
         } else {
           out.*(f.member) = ValueAt<I>{};
         }
       }()),
       ...);
    }
    (std::make_index_sequence<N>{});
    if (missing) return std::unexpected(*missing);
    return out;
  }

  // Array form: values in declaration order; defaulted members may be left off the end.
  template <class Next>
  static JsonResult<R> visit_seq(Next&& next) {
    // next gives a value, none at the end of the array, or an error. It is asked again for each
    // remaining field after the end, so it has to keep answering none.
    R out{};
    std::optional<JsonError> failure;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((failure ? void() : [&] {
         const auto& f = std::get<I>(fields);
         JsonResult<std::optional<ValueAt<I>>> value = next.template operator()<ValueAt<I>>();
         if (!value) {
           failure = value.error();
         } else if (*value) {
           out.*(f.member) = std::move(**value);
         } else if (f.presence == Presence::defaulted) {
           out.*(f.member) = f.make_default();
         } else {
           failure = invalid_length(I, seq_expecting());
         }
       }()),
       ...);
    }
    (std::make_index_sequence<N>{});
    if (failure) return std::unexpected(*failure);
    return out;
  }

  static JsonResult<R> read(TextReader& r) {
    auto p = r.parse_whitespace();
    if (!p) return std::unexpected(r.peek_error(SyntaxCode::eof_while_parsing_value));
    if (*p == '[') {
      if (auto e = r.enter()) return std::unexpected(*e);
      r.eat();
      bool first = true;
      auto body = visit_seq([&]<class T>() -> JsonResult<std::optional<T>> {
        auto more = r.has_next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) return std::optional<T>{};
        auto v = Codec<T>::read(r);
        if (!v) return std::unexpected(v.error());
        return std::optional<T>{std::move(*v)};
      });
      r.leave();
      // Elements beyond the last field are not read by visit_seq; they are left for end_seq to
      // refuse.
      return finish_container(r, std::move(body), &TextReader::end_seq);
    }
    if (*p == '{') {
      if (auto e = r.enter()) return std::unexpected(*e);
      r.eat();
      auto body = [&]() -> JsonResult<R> {
        Slots slots;
        bool first = true;
        std::string scratch;
        for (;;) {
          auto key = r.next_key(first, scratch);
          if (!key) return std::unexpected(key.error());
          if (!*key) break;
          std::size_t index = find(**key);
          if (index == npos) {
            // Refused before the colon is read, so the reader still stands just behind the
            // offending key.
            if constexpr (deny_unknown) return std::unexpected(unknown_field(**key, keys));
            if (auto c = r.parse_object_colon(); !c) return std::unexpected(c.error());
            // The value has to be passed over even though nobody wants it, or the next key would
            // be looked for in the middle of it.
            if (auto skipped = r.ignore_value(); !skipped) return std::unexpected(skipped.error());
            continue;
          }
          // The colon is read inside this callback because fill checks for a duplicate first; a
          // repeated key is thus refused before anything after it is consumed.
          auto read_value = [&]<class T>() -> JsonResult<T> {
            if (auto c = r.parse_object_colon(); !c) return std::unexpected(c.error());
            return Codec<T>::read(r);
          };
          if (auto filled = fill(slots, index, read_value); !filled) return std::unexpected(filled.error());
        }
        // Missing fields are known only once all keys are read. The error has no position yet and
        // gets it in finish_container.
        return assemble(slots);
      }();
      r.leave();
      return finish_container(r, std::move(body), &TextReader::end_map);
    }
    return std::unexpected(r.peek_invalid_type(expecting()));
  }

  static JsonResult<R> from_value(const Json& v) {
    if (v.is_object()) {
      Slots slots;
      // Members come in the tree's order, so of several bad ones the first in that order is
      // reported, while the text route reports the first in the text.
      for (const auto& [key, value] : v.items()) {
        std::size_t index = find(key);
        if (index == npos) {
          if constexpr (deny_unknown) return std::unexpected(unknown_field(key, keys));
          continue;
        }
        auto read_value = [&]<class T>() -> JsonResult<T> { return Codec<T>::from_value(value); };
        if (auto filled = fill(slots, index, read_value); !filled) return std::unexpected(filled.error());
      }
      return assemble(slots);
    }
    if (v.is_array()) {
      std::size_t at = 0;
      auto out = visit_seq([&]<class T>() -> JsonResult<std::optional<T>> {
        if (at == v.size()) return std::optional<T>{};
        auto e = Codec<T>::from_value(v[at++]);
        if (!e) return std::unexpected(e.error());
        return std::optional<T>{std::move(*e)};
      });
      // visit_seq stops after N values, so surplus elements show only as a position short of the
      // size: three elements for two fields give an invalid length of 3.
      if (out && at != v.size()) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
      return out;
    }
    return std::unexpected(invalid_type(unexpected_of(v), expecting()));
  }

  static OrderedJson write(const R& record) {
    OrderedJson out = OrderedJson::object();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const auto& value = record.*(f.member);
                // Only members with has_value can be left out; for other types omit_when_none has
                // no effect. append_text repeats this test, and the two must stay alike for both
                // ways to write the same members.
                if constexpr (requires { value.has_value(); }) {
                  if (f.omit_when_none && !value.has_value()) return;
                }
                out[std::string(f.key)] = Codec<std::remove_cvref_t<decltype(value)>>::write(value);
              }(),
              ...);
        },
        fields);
    return out;
  }
};

// ---------- entry points ----------

// One whole text as T: only white space may follow; errors carry " at line L column C".
template <class T>
JsonResult<T> parse_text(std::string_view text) {
  TextReader reader(text);
  auto value = Codec<T>::read(reader);
  // Covers errors that come up from a codec still without a position.
  if (!value) return std::unexpected(reader.fix_position(value.error()));
  // Catches text left over after a complete value, as in "1 2".
  if (auto end = reader.end(); !end) return std::unexpected(end.error());
  return value;
}

template <class T>
JsonResult<T> from_value(const Json& value) {
  return Codec<T>::from_value(value);
}

template <class T>
OrderedJson to_ordered(const T& value) {
  return Codec<T>::write(value);
}

namespace detail {

// A text member's JSON text, written straight from the member: a large text (a program's output)
// is not copied into a value first.
void append_text_member(std::string& out, const std::string& value);

template <class T>
inline constexpr bool is_std_optional = false;
template <class T>
inline constexpr bool is_std_optional<std::optional<T>> = true;

// The text dump_compact(Codec<T>::write(value)) gives, written without building the ordered tree
// first: converting a large Json member into one costs more than the rest of an answer.
template <class T>
void append_text(std::string& out, const T& value) {
  // Records, optionals, strings and Json are written directly, and records and optionals recurse.
  // A type outside these, such as a vector of records, takes the last branch and is built as a
  // tree first.
  if constexpr (Record<T>) {
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const auto& member = value.*(f.member);
                if constexpr (requires { member.has_value(); }) {
                  if (f.omit_when_none && !member.has_value()) return;
                }
                // A flag instead of the field's index decides on the comma, because the fields
                // before this one may all have been omitted.
                if (!first) out += ',';
                first = false;
                // The key goes through dump_compact to get its quotes and any escapes.
                out += dump_compact(Json(std::string(f.key)));
                out += ':';
                append_text(out, member);
              }(),
              ...);
        },
        RecordTraits<T>::fields);
    out += '}';
  } else if constexpr (std::is_same_v<T, Json>) {
    out += dump_compact(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    append_text_member(out, value);
  } else if constexpr (is_std_optional<T>) {
    if (value) {
      append_text(out, *value);
    } else {
      out += "null";
    }
  } else {
    out += dump_compact(Codec<T>::write(value));
  }
}

}  // namespace detail

// Compact text with members in declaration order.
template <class T>
std::string to_text(const T& value) {
  std::string out;
  detail::append_text(out, value);
  return out;
}

// Compact text with members in byte order of their names.
template <class T>
std::string to_sorted_text(const T& value) {
  // Turning the ordered tree into Json sorts the members at every depth: fields declared as b, a
  // come out as {"a":...,"b":...}, where to_text keeps b first.
  return dump_compact(Json(Codec<T>::write(value)));
}

}  // namespace quon::json
