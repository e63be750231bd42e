#pragma once

// Small helpers every plug-in shares: reading its arguments and answering.

#include <expected>
#include <string>

#include "framework/application.hpp"
#include "framework/command.hpp"

namespace quon::framework::plugins {

template <class T>
std::expected<T, std::string> arg(const Invocation& call, std::string_view key) {
  return read_arg<T>(call.command, call.body, key);
}

inline void reply(const Invocation& call, const std::expected<json::Json, std::string>& result) {
  answer(call.responder, result);
}

// Reads the arguments, then answers with the handler's result; an argument error answers at once.
template <class... T, class F>
void with_args(const Invocation& call, std::initializer_list<std::string_view> keys, F&& handler) {
  auto values = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::tuple<std::expected<T, std::string>...>{arg<T>(call, keys.begin()[I])...};
  }
  (std::index_sequence_for<T...>{});
  std::optional<std::string> failure;
  std::apply([&](auto&... v) { ((failure || v ? void() : void(failure = v.error())), ...); }, values);
  if (failure) {
    call.responder.reject_text(*failure);
    return;
  }
  std::apply([&](auto&... v) { handler(std::move(*v)...); }, values);
}

}  // namespace quon::framework::plugins
