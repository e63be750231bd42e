#pragma once

// The machinery every command shares: reading named arguments the way the page expects
// them to be read, running the command as a task or inline, and answering once.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "framework/invocation.hpp"
#include "json/codec.hpp"

namespace quon::framework {

// The framework's argument error text.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The text the page receives for a command no handler took.
std::string command_not_found_text(std::string_view name);

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// Reads one named argument: absent or null optional values are none; anything else must
// convert by the type's reader. Keys not asked for are never looked at.
template <class T>
std::expected<T, std::string> read_arg(std::string_view command, const InvokeBody& body, std::string_view key) {
  if (std::holds_alternative<std::vector<std::uint8_t>>(body)) {
    return std::unexpected(invalid_args(key, command,
                                        "command " + std::string(command) + " expected a value for key " +
                                            std::string(key) + " but the IPC call used a bytes payload"));
  }
  const auto& object = std::get<json::Json>(body);
  const json::Json* value = nullptr;
  if (object.is_object()) {
    auto it = object.find(std::string(key));
    if (it != object.end()) value = &*it;
  }
  if (!value) {
    if constexpr (is_optional_v<T>) {
      return T{};
    } else {
      return std::unexpected(
          invalid_args(key, command, "command " + std::string(command) + " missing required key " + std::string(key)));
    }
  }
  auto converted = json::from_value<T>(*value);
  if (!converted) return std::unexpected(invalid_args(key, command, converted.error().message));
  return std::move(*converted);
}

// An answer that is already JSON text.
struct JsonText {
  std::string text;
};

using Unit = std::monostate;

inline std::string answer_text(Unit) { return "null"; }
inline std::string answer_text(const JsonText& t) { return t.text; }
inline std::string answer_text(const json::Json& v) { return json::dump_compact(v); }
template <class T>
std::string answer_text(const T& value) {
  return json::to_text(value);
}

// Error values: plain texts as JSON strings; error records with their keys in byte order.
inline std::string error_text(const std::string& message) { return json::dump_compact(json::Json(message)); }
template <class E>
std::string error_text(const E& error) {
  return json::to_sorted_text(error);
}

template <class T, class E>
void answer(const Responder& responder, const std::expected<T, E>& result) {
  if (result) {
    responder.resolve_json(answer_text(*result));
  } else {
    responder.reject_json(error_text(result.error()));
  }
}

// How a command that answers after its handler has returned gives its result.
template <class T, class E>
class Reply {
 public:
  explicit Reply(Responder responder) : responder_(std::move(responder)) {}
  void operator()(const std::expected<T, E>& result) const { answer(responder_, result); }

 private:
  Responder responder_;
};

template <class T>
inline constexpr bool is_reply_v = false;
template <class T, class E>
inline constexpr bool is_reply_v<Reply<T, E>> = true;

struct CommandRow;
using Dispatch = void (*)(Invocation&&, const CommandRow&);

// One command: its name, its argument keys in reading order (the handler's parameters in
// the same order; "app" is the application handle), and how it runs.
struct CommandRow {
  static constexpr std::size_t kMaxKeys = 8;
  std::string_view name;
  std::array<std::string_view, kMaxKeys> keys{};
  std::size_t key_count = 0;
  bool synchronous = false;
  Dispatch dispatch = nullptr;

  std::span<const std::string_view> argument_keys() const { return {keys.data(), key_count}; }
};

template <class F>
struct HandlerTraits;
template <class R, class... P>
struct HandlerTraits<R (*)(P...)> {
  using Result = R;
  using Params = std::tuple<std::remove_cvref_t<P>...>;
  static constexpr std::size_t arity = sizeof...(P);
};

namespace detail {

template <class T>
std::expected<T, std::string> read_param(const Invocation& inv, std::string_view key) {
  if constexpr (std::is_same_v<T, AppHandle>) {
    return inv.app;
  } else if constexpr (is_reply_v<T>) {
    return T(inv.responder);
  } else {
    return read_arg<T>(inv.command, inv.body, key);
  }
}

// Reads the parameters in order, stopping at the first failure, then runs the handler.
template <auto Fn>
void run_command(const Invocation& inv, const CommandRow& row) {
  using Traits = HandlerTraits<decltype(Fn)>;
  using Params = typename Traits::Params;
  constexpr std::size_t n = Traits::arity;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    std::tuple<std::optional<std::tuple_element_t<I, Params>>...> values;
    std::optional<std::string> failure;
    auto read_one = [&]<std::size_t K>() {
      auto v = read_param<std::tuple_element_t<K, Params>>(inv, row.keys[K]);
      if (!v) {
        failure = std::move(v.error());
        return false;
      }
      std::get<K>(values).emplace(std::move(*v));
      return true;
    };
    (read_one.template operator()<I>() && ...);
    if (failure) {
      inv.responder.reject_text(*failure);
      return;
    }
    if constexpr (std::is_void_v<typename Traits::Result>) {
      Fn(std::move(*std::get<I>(values))...);
    } else {
      answer(inv.responder, Fn(std::move(*std::get<I>(values))...));
    }
  }
  (std::make_index_sequence<n>{});
}

template <auto Fn>
void dispatch_async(Invocation&& inv, const CommandRow& row) {
  Runtime& runtime = inv.app.runtime();
  runtime.spawn([inv = std::move(inv), row](std::stop_token) { run_command<Fn>(inv, row); });
}

template <auto Fn>
void dispatch_sync(Invocation&& inv, const CommandRow& row) {
  run_command<Fn>(inv, row);
}

template <class Params>
constexpr bool takes_reply() {
  if constexpr (std::tuple_size_v<Params> == 0) {
    return false;
  } else {
    return is_reply_v<std::tuple_element_t<std::tuple_size_v<Params> - 1, Params>>;
  }
}

template <auto Fn, std::size_t N>
constexpr CommandRow make_row(std::string_view name, const std::string_view (&keys)[N], bool synchronous,
                              Dispatch dispatch) {
  // The reply, when the handler takes one, is its last parameter and has no key.
  constexpr std::size_t arity = HandlerTraits<decltype(Fn)>::arity;
  static_assert(N + (takes_reply<typename HandlerTraits<decltype(Fn)>::Params>() ? 1 : 0) == arity,
                "one key per handler parameter");
  static_assert(arity <= CommandRow::kMaxKeys);
  CommandRow row{name, {}, N, synchronous, dispatch};
  for (std::size_t i = 0; i < N; ++i) row.keys[i] = keys[i];
  return row;
}

}  // namespace detail

// A command that runs as a task on the async runtime and reads its arguments there.
template <auto Fn, std::size_t N>
constexpr CommandRow async_command(std::string_view name, const std::string_view (&keys)[N]) {
  return detail::make_row<Fn>(name, keys, false, &detail::dispatch_async<Fn>);
}

// A command whose handler runs on the calling thread, must not block, and answers later through
// the Reply it takes last: for work the caller's event loop drives itself.
template <auto Fn, std::size_t N>
constexpr CommandRow started_command(std::string_view name, const std::string_view (&keys)[N]) {
  static_assert(std::is_void_v<typename HandlerTraits<decltype(Fn)>::Result>, "a started command answers by its reply");
  return detail::make_row<Fn>(name, keys, false, &detail::dispatch_sync<Fn>);
}

// A command answered on the calling thread before the router returns.
template <auto Fn, std::size_t N>
constexpr CommandRow sync_command(std::string_view name, const std::string_view (&keys)[N]) {
  return detail::make_row<Fn>(name, keys, true, &detail::dispatch_sync<Fn>);
}

}  // namespace quon::framework
