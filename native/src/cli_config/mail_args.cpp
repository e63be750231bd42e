/*
 * Builds the runs for the mail settings and the mail templates, all with the 30-second limit.
 * Template content is packed into one JSON text, while names, the sender address and the product
 * are passed as plain arguments.
 */
#include "cli_config/cli_arguments.hpp"
#include "json/json_value.hpp"

namespace quon::cli_config {

CliCall args_mail_settings() { return {{"mail", "settings", "show", "--json"}, kShortRun}; }

CliCall args_mail_settings_set(const std::string& sender_address) {
  return {{"mail", "settings", "set", "--sender-address", sender_address, "--json"}, kShortRun};
}

CliCall args_mail_template_list() { return {{"mail", "template", "list", "--json"}, kShortRun}; }

CliCall args_mail_template_show(const PositionalArg& name) {
  return {{"mail", "template", "show", name.text, "--json"}, kShortRun};
}

// The order of the two assignments does not matter, since members are written in key order:
// subject "Hi" and body "Yo" give {"body":"Yo","subject":"Hi"}.
std::string template_data_text(const std::string& subject, const std::string& body) {
  // The sorted-key object writes body before subject and escapes control characters as \u00xx.
  json::Json data = json::Json::object();
  data["subject"] = subject;
  data["body"] = body;
  return json::dump_compact(data);
}

CliCall args_mail_template_set(const PositionalArg& name, const std::string& subject, const std::string& body,
                               bool override_existing) {
  // Subject and body share the single --data argument, so an empty subject is still sent, as a
  // member with an empty text.
  Argv args{"mail", "template", "set", name.text, "--data", template_data_text(subject, body)};
  // There is no opposite flag: false just leaves --override out.
  if (override_existing) args.emplace_back("--override");
  args.emplace_back("--json");
  return {std::move(args), kShortRun};
}

CliCall args_mail_template_delete(const PositionalArg& name) {
  return {{"mail", "template", "delete", name.text, "--json"}, kShortRun};
}

CliCall args_mail_template_reset(const PositionalArg& name) {
  return {{"mail", "template", "reset", name.text, "--json"}, kShortRun};
}

CliCall args_mail_template_preview(const PositionalArg& name, const std::optional<std::string>& product) {
  Argv args{"mail", "template", "preview", name.text};
  if (product) args.insert(args.end(), {"--product", *product});
  args.emplace_back("--json");
  return {std::move(args), kShortRun};
}

CliCall args_mail_template_variables() { return {{"mail", "template", "variables", "--json"}, kShortRun}; }

}  // namespace quon::cli_config
