#pragma once

// Pure builders of the argument lists and time-outs of the CLI-backed commands. Every value
// is passed verbatim as exactly one argument: no trimming; an empty text gives an empty
// argument, and an optional value adds its flag whenever it is a string. Positional values
// come as PositionalArg, whose reader has refused those that would read as an option.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli_config/positional_arg.hpp"
#include "cli_spawn/cli_subcommand.hpp"
#include "records/business_info.hpp"
#include "records/enums.hpp"

namespace quon::cli_config {

using cli_spawn::Argv;
using cli_spawn::CliCall;

inline constexpr std::chrono::seconds kShortRun{30};
inline constexpr std::chrono::seconds kLongRun{90};

// Mail profile adaptation.
CliCall args_profile_adaptation_show();
CliCall args_profile_adaptation_generate(bool all, const std::vector<std::string>& fields);
CliCall args_profile_adaptation_action(const std::string& action, const std::string& field,
                                       const std::optional<std::string>& text, std::uint32_t expected_revision);
CliCall args_profile_adaptation_set(const std::string& field, const std::string& text, std::uint32_t expected_revision);
CliCall args_profile_adaptation_confirm(const std::string& field, std::uint32_t expected_revision);
CliCall args_profile_adaptation_discard(const std::string& field, std::uint32_t expected_revision);
CliCall args_profile_adaptation_restore(const std::string& field, const std::string& snapshot_json,
                                        std::uint32_t expected_revision);

// Account key and scheduled jobs.
CliCall args_account_key_rotate();
CliCall args_cron_list();
CliCall args_cron_set(const PositionalArg& job, const std::optional<std::string>& schedule,
                      const std::optional<std::string>& deliver, std::optional<bool> enabled);

// Mail settings and templates.
CliCall args_mail_settings();
CliCall args_mail_settings_set(const std::string& sender_address);
CliCall args_mail_template_list();
CliCall args_mail_template_show(const PositionalArg& name);
CliCall args_mail_template_set(const PositionalArg& name, const std::string& subject, const std::string& body,
                               bool override_existing);
CliCall args_mail_template_delete(const PositionalArg& name);
CliCall args_mail_template_reset(const PositionalArg& name);
CliCall args_mail_template_preview(const PositionalArg& name, const std::optional<std::string>& product);
CliCall args_mail_template_variables();
// {"body":…,"subject":…}: compact, members in byte order, control characters escaped.
std::string template_data_text(const std::string& subject, const std::string& body);

// Skills and profiles.
CliCall args_skills_list();
CliCall args_skills_set(records::SkillAction action, const PositionalArg& id);
CliCall args_profile_use(const PositionalArg& name, bool force);

// Language model and business profile.
CliCall args_llm_sync();
CliCall args_llm_status();
CliCall args_config_set_llm(const std::string& provider, const std::string& plan, const std::string& model,
                            const std::string& key, const std::optional<std::string>& entry_url);
CliCall args_config_llm_options(const std::optional<std::string>& provider, const std::optional<std::string>& plan);
CliCall args_config_customer_types();
CliCall args_config_regions();
CliCall args_config_get_business();
CliCall args_config_get_business_legacy();
// Fails with "业务画像序列化失败: {}" when the profile cannot be written.
std::expected<CliCall, std::string> args_config_set_business(const records::BusinessInfoPayload& payload);

}  // namespace quon::cli_config
