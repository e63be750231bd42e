/*
 * Builds the runs for the language model settings and the business profile. Only writing the
 * business profile can fail, so that builder alone returns an expected value; the others always
 * give a list.
 */
#include <exception>

#include "cli_config/cli_arguments.hpp"

namespace quon::cli_config {

CliCall args_llm_sync() { return {{"llm", "sync"}, kLongRun}; }

// Shares the 90-second limit of the sync, while the config queries below get 30 seconds.
CliCall args_llm_status() { return {{"llm", "status", "--json"}, kLongRun}; }

CliCall args_config_set_llm(const std::string& provider, const std::string& plan, const std::string& model,
                            const std::string& key, const std::optional<std::string>& entry_url) {
  // The command-line program takes the key only as a flag; the list is never written anywhere.
  Argv args{"config", "set", "llm", "--provider", provider, "--plan", plan, "--model", model, "--key", key};
  if (entry_url) args.insert(args.end(), {"--quon-entry-url", *entry_url});
  args.emplace_back("--json");
  return {std::move(args), kLongRun};
}

CliCall args_config_llm_options(const std::optional<std::string>& provider, const std::optional<std::string>& plan) {
  // The two filters are independent: with no provider and the plan "x", the list is config
  // llm-options --plan x --json.
  Argv args{"config", "llm-options"};
  if (provider) args.insert(args.end(), {"--provider", *provider});
  if (plan) args.insert(args.end(), {"--plan", *plan});
  args.emplace_back("--json");
  return {std::move(args), kShortRun};
}

CliCall args_config_customer_types() { return {{"config", "customer-types", "--json"}, kShortRun}; }

CliCall args_config_regions() { return {{"config", "regions", "--json"}, kShortRun}; }

CliCall args_config_get_business() { return {{"config", "get", "business", "--json"}, kShortRun}; }

CliCall args_config_get_business_legacy() { return {{"config", "get", "business-legacy", "--json"}, kShortRun}; }

// Turns an exception from the payload writer into an error value. CliRow returns that error before
// it starts the program, so a profile that cannot be written causes no run.
std::expected<CliCall, std::string> args_config_set_business(const records::BusinessInfoPayload& payload) {
  std::string data;
  try {
    data = records::write_business_info_payload(payload);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("业务画像序列化失败: ") + e.what());
  }
  // The whole profile travels as one argument after --data.
  return CliCall{{"config", "set", "business", "--data", std::move(data)}, kShortRun};
}

}  // namespace quon::cli_config
