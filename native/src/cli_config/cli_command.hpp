#pragma once

// One row per CLI-backed command: its name, its argument keys in reading order, and a pure
// builder of its argument list and time-out. The row gives the router its handler and gives
// callers the planned run without starting anything.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "cli_config/cli_arguments.hpp"
#include "cli_spawn/cli_subcommand.hpp"
#include "framework/command.hpp"

namespace quon::cli_config {

using PlanResult = std::expected<CliCall, std::string>;
// Reads the command's arguments (keys after "app") as the router would and builds its run.
using PlanFn = PlanResult (*)(std::string_view command, const framework::InvokeBody& body,
                              std::span<const std::string_view> keys);

struct CliCommand {
  framework::CommandRow row;
  PlanFn plan;
};

namespace detail {

inline PlanResult as_plan(CliCall call) { return call; }
inline PlanResult as_plan(PlanResult call) { return call; }

template <auto Builder>
struct CliRow;

template <class R, class... P, R (*Builder)(P...)>
struct CliRow<Builder> {
  static cli_spawn::CliResult handle(framework::AppHandle app, P... values) {
    auto call = as_plan(Builder(values...));
    if (!call) return std::unexpected(call.error());
    return cli_spawn::run_cli_subcommand(app, std::move(call->args), call->timeout);
  }

  static PlanResult plan(std::string_view command, const framework::InvokeBody& body,
                         std::span<const std::string_view> keys) {
    return [&]<std::size_t... I>(std::index_sequence<I...>)->PlanResult {
      std::tuple<std::optional<std::remove_cvref_t<P>>...> values;
      std::optional<std::string> failure;
      [[maybe_unused]] auto read_one = [&]<std::size_t K>() {
        using T = std::remove_cvref_t<std::tuple_element_t<K, std::tuple<P...>>>;
        auto value = framework::read_arg<T>(command, body, keys[K + 1]);
        if (!value) {
          failure = std::move(value.error());
          return false;
        }
        std::get<K>(values).emplace(std::move(*value));
        return true;
      };
      (void)(read_one.template operator()<I>() && ...);
      if (failure) return std::unexpected(*failure);
      return as_plan(Builder(*std::get<I>(values)...));
    }
    (std::index_sequence_for<P...>{});
  }
};

}  // namespace detail

// A single-run command: resolve quon.exe, run the built list once, answer the outcome.
template <auto Builder, std::size_t N>
constexpr CliCommand cli_command(std::string_view name, const std::string_view (&keys)[N]) {
  using Row = detail::CliRow<Builder>;
  return {framework::async_command<&Row::handle>(name, keys), &Row::plan};
}

// A command with a handler of its own whose run is still planned by a builder.
template <auto Handler, auto Builder, std::size_t N>
constexpr CliCommand cli_command_with(std::string_view name, const std::string_view (&keys)[N]) {
  return {framework::async_command<Handler>(name, keys), &detail::CliRow<Builder>::plan};
}

}  // namespace quon::cli_config
