/*
 * Binds the name of each CLI-backed command to its builder in one constant table, which is read in
 * two ways. The router takes the rows, whose handlers build the list and run the program.
 * plan_cli_call looks up the same table but stops at the built list, so a planned run and a real
 * one come from the same builders. The generate command alone has a handler of its own, because
 * its run carries a cancel flag.
 */
#include "cli_config/cli_config_commands.hpp"

#include <vector>

#include "cli_spawn/cancel_registry.hpp"
#include "cli_spawn/cli_pointer.hpp"

namespace quon::cli_config {

namespace {

using framework::AppHandle;

// Registered for the whole call, so a cancel can reach the run from the moment the command
// starts resolving the program; the entry goes on every road out.
cli_spawn::CliResult spawn_quon_mail_profile_adaptation_generate(AppHandle app, std::string operation_id, bool all,
                                                                 std::vector<std::string> fields) {
  // Takes the list from the same builder that plan_generate calls, so the planned run and the
  // started one cannot drift apart.
  CliCall call = args_profile_adaptation_generate(all, fields);
  // The id is moved into the registration, so operation_id must not be read after this line.
  cli_spawn::OperationRegistration registration(std::move(operation_id));
  auto program = cli_spawn::resolve_cli_binary(app);
  if (!program) return std::unexpected(program.error());
  // The task gets the registration's flag, which is how a cancel reaches it. The registration is a
  // local, so it is destroyed only after this return value has been built, that is, after
  // await_blocking_run has come back.
  return cli_spawn::await_blocking_run(
      app, cli_spawn::run_generate_task(std::move(*program), std::move(call.args), call.timeout, registration.flag()));
}

// The operation id does not affect the argument list, but the parameter has to stay: plan reads
// parameter K from keys[K + 1], so operationId, all and fields must line up with keys 1, 2 and 3.
// Without it, all would be read from "operationId".
CliCall plan_generate(const std::string& /*operation_id*/, bool all, const std::vector<std::string>& fields) {
  return args_profile_adaptation_generate(all, fields);
}

// Keys are matched to builder parameters by position, not by name, with "app" first for the
// handle. For cron_set, schedule is parameter 1 and so reads keys[2]. Swapping two keys of the
// same type, such as "schedule" and "deliver", would still compile and send each value under the
// other's flag.
constexpr CliCommand kCommands[] = {
    cli_command<&args_profile_adaptation_show>("spawn_quon_mail_profile_adaptation_show", {"app"}),
    cli_command_with<&spawn_quon_mail_profile_adaptation_generate, &plan_generate>(
        "spawn_quon_mail_profile_adaptation_generate", {"app", "operationId", "all", "fields"}),
    cli_command<&args_profile_adaptation_set>("spawn_quon_mail_profile_adaptation_set",
                                              {"app", "field", "text", "expectedRevision"}),
    cli_command<&args_profile_adaptation_confirm>("spawn_quon_mail_profile_adaptation_confirm",
                                                  {"app", "field", "expectedRevision"}),
    cli_command<&args_profile_adaptation_discard>("spawn_quon_mail_profile_adaptation_discard",
                                                  {"app", "field", "expectedRevision"}),
    cli_command<&args_profile_adaptation_restore>("spawn_quon_mail_profile_adaptation_restore",
                                                  {"app", "field", "snapshotJson", "expectedRevision"}),

    cli_command<&args_account_key_rotate>("spawn_quon_account_key_rotate", {"app"}),
    cli_command<&args_cron_list>("spawn_quon_cron_list", {"app"}),
    cli_command<&args_cron_set>("spawn_quon_cron_set", {"app", "job", "schedule", "deliver", "enabled"}),

    cli_command<&args_mail_settings>("spawn_quon_mail_settings", {"app"}),
    cli_command<&args_mail_settings_set>("spawn_quon_mail_settings_set", {"app", "senderAddress"}),
    cli_command<&args_mail_template_list>("spawn_quon_mail_template_list", {"app"}),
    cli_command<&args_mail_template_show>("spawn_quon_mail_template_show", {"app", "name"}),
    cli_command<&args_mail_template_set>("spawn_quon_mail_template_set",
                                         {"app", "name", "subject", "body", "overrideExisting"}),
    cli_command<&args_mail_template_delete>("spawn_quon_mail_template_delete", {"app", "name"}),
    cli_command<&args_mail_template_reset>("spawn_quon_mail_template_reset", {"app", "name"}),
    cli_command<&args_mail_template_preview>("spawn_quon_mail_template_preview", {"app", "name", "product"}),
    cli_command<&args_mail_template_variables>("spawn_quon_mail_template_variables", {"app"}),

    cli_command<&args_skills_list>("spawn_quon_skills_list", {"app"}),
    cli_command<&args_skills_set>("spawn_quon_skills_set", {"app", "action", "id"}),
    cli_command<&args_profile_use>("spawn_quon_profile_use", {"app", "name", "force"}),

    cli_command<&args_llm_sync>("spawn_quon_llm_sync", {"app"}),
    cli_command<&args_llm_status>("spawn_quon_llm_status", {"app"}),
    cli_command<&args_config_set_llm>("spawn_quon_config_set_llm",
                                      {"app", "provider", "plan", "model", "key", "entryUrl"}),
    cli_command<&args_config_llm_options>("spawn_quon_config_llm_options", {"app", "provider", "plan"}),
    cli_command<&args_config_customer_types>("spawn_quon_config_customer_types", {"app"}),
    cli_command<&args_config_regions>("spawn_quon_config_regions", {"app"}),
    cli_command<&args_config_get_business>("spawn_quon_config_get_business", {"app"}),
    cli_command<&args_config_get_business_legacy>("spawn_quon_config_get_business_legacy", {"app"}),
    cli_command<&args_config_set_business>("spawn_quon_config_set_business", {"app", "payload"}),
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run of the program.
std::span<const CliCommand> cli_config_commands() { return kCommands; }

std::span<const framework::CommandRow> cli_config_command_rows() {
  // A span needs its rows side by side, but in kCommands each row sits next to a plan pointer, so
  // the rows are copied out. This happens once, on the first call; the static keeps the vector
  // alive behind every span handed out.
  static const std::vector<framework::CommandRow> rows = [] {
    std::vector<framework::CommandRow> out;
    for (const auto& command : kCommands) out.push_back(command.row);
    return out;
  }();
  return rows;
}

// Searches by exact name. An unknown name gives the command-not-found text; a known one gives its
// planned run, or the error from reading an argument or from the builder.
PlanResult plan_cli_call(std::string_view command, const json::Json& args) {
  for (const auto& entry : kCommands) {
    if (entry.row.name == command) return entry.plan(command, framework::InvokeBody(args), entry.row.argument_keys());
  }
  return std::unexpected(framework::command_not_found_text(command));
}

}  // namespace quon::cli_config
