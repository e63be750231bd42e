#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/codec.hpp"
#include "records/enums.hpp"

namespace quon::records {

// How one run of the command-line program ended. exitCode is none when the runner
// killed the child: timedOut tells a time-out from a cancel, outputCut an output past its cap.
struct CliRunOutcome {
  std::optional<std::int32_t> exit_code;
  std::string stdout_text;
  std::string stderr_text;
  bool timed_out = false;
  // True when an output passed the runner's cap and was cut there; absent (never false) otherwise,
  // so every other outcome reads as it always has.
  std::optional<bool> output_cut = std::nullopt;

  friend bool operator==(const CliRunOutcome&, const CliRunOutcome&) = default;
};

struct CliFormInfo {
  bool found = false;
  std::optional<std::string> path;
  DeploymentRole form = DeploymentRole::desktop;

  friend bool operator==(const CliFormInfo&, const CliFormInfo&) = default;
};

struct CliInstallResult {
  std::string path;
  std::string version;
  std::uint32_t cleaned_partials = 0;

  friend bool operator==(const CliInstallResult&, const CliInstallResult&) = default;
};

struct RoleApplyStep {
  std::vector<std::string> argv;
  CliRunOutcome outcome;

  friend bool operator==(const RoleApplyStep&, const RoleApplyStep&) = default;
};

struct RoleApplyResult {
  DeploymentRole role = DeploymentRole::controller;
  RoleApplyMode mode = RoleApplyMode::ensure;
  std::vector<RoleApplyStep> steps;

  friend bool operator==(const RoleApplyResult&, const RoleApplyResult&) = default;
};

// The error value of the install command; written with keys in byte order.
struct InstallError {
  InstallErrorCode code = InstallErrorCode::fetch_failed;
  std::string message;

  friend bool operator==(const InstallError&, const InstallError&) = default;
};

}  // namespace quon::records

namespace quon::json {

template <>
struct RecordTraits<records::CliRunOutcome> {
  using R = records::CliRunOutcome;
  static constexpr std::string_view name = "CliRunOutcome";
  static constexpr auto fields =
      std::make_tuple(optional("exitCode", &R::exit_code), required("stdout", &R::stdout_text),
                      required("stderr", &R::stderr_text), required("timedOut", &R::timed_out),
                      defaulted("outputCut", &R::output_cut, &none_default<std::optional<bool>>).omitted_when_none());
};

template <>
struct RecordTraits<records::CliFormInfo> {
  using R = records::CliFormInfo;
  static constexpr std::string_view name = "CliFormInfo";
  static constexpr auto fields =
      std::make_tuple(required("found", &R::found), optional("path", &R::path), required("form", &R::form));
};

template <>
struct RecordTraits<records::CliInstallResult> {
  using R = records::CliInstallResult;
  static constexpr std::string_view name = "CliInstallResult";
  static constexpr auto fields = std::make_tuple(required("path", &R::path), required("version", &R::version),
                                                 required("cleanedPartials", &R::cleaned_partials));
};

template <>
struct RecordTraits<records::RoleApplyStep> {
  using R = records::RoleApplyStep;
  static constexpr std::string_view name = "RoleApplyStep";
  static constexpr auto fields = std::make_tuple(required("argv", &R::argv), required("outcome", &R::outcome));
};

template <>
struct RecordTraits<records::RoleApplyResult> {
  using R = records::RoleApplyResult;
  static constexpr std::string_view name = "RoleApplyResult";
  static constexpr auto fields =
      std::make_tuple(required("role", &R::role), required("mode", &R::mode), required("steps", &R::steps));
};

template <>
struct RecordTraits<records::InstallError> {
  using R = records::InstallError;
  static constexpr std::string_view name = "InstallError";
  static constexpr auto fields = std::make_tuple(required("code", &R::code), required("message", &R::message));
};

}  // namespace quon::json
