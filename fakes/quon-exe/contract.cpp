/*
 * Checks an argument list against a static table and yields one of three verdicts. judge_arguments
 * tests the first word against commands(), takes the row that row_for finds, scans the remaining
 * words from left to right, and then tests what the row requires. The first problem ends the
 * check, so the order of the tests decides which message a list with several problems gets. The
 * tables are function-local statics over string literals, so the views and row pointers handed
 * around stay valid for the whole run.
 */
#include "contract.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string_view>

namespace fake_cli {

namespace {

// Revision and Port are decimal numbers with their own ranges; Text accepts whatever word follows,
// an empty one included.
enum class Form { Text, Revision, Port };
// Json makes --json mandatory for the row; under Text that flag is refused as unrecognized.
enum class Output { Text, Json };

// An option with takes_value false is a switch. Setting repeats lifts the "given twice" refusal
// for that option.
struct Option {
  std::string_view flag;
  bool takes_value = false;
  bool required = false;
  bool repeats = false;
  Form form = Form::Text;
};

// The words may include ones that look like options, such as `upgrade --check`. They are matched
// as part of the command and do not reach the option scan.
struct Row {
  std::vector<std::string_view> words;
  std::string_view value;  // the name of its one positional value, empty when it takes none
  Output output;
  std::vector<Option> options;
};

// Not listed in the rows' options, because its place follows from the row's output.
constexpr std::string_view kJson = "--json";

Option value(std::string_view flag, Form form = Form::Text) { return {flag, true, false, false, form}; }
Option needed(std::string_view flag, Form form = Form::Text) { return {flag, true, true, false, form}; }
// These three helpers cover optional values, required values and optional switches. A required
// switch or a repeating option has its fields spelled out in the table.
Option flag(std::string_view name) { return {name, false, false, false, Form::Text}; }

// The rows of the program's contract, by leading words.
const std::vector<Row>& rows() {
  // Built at the first call and unchanged afterwards, which is what lets row_for hand out pointers
  // into it.
  static const std::vector<Row> table = {
      // English profile adaptation.
      {{"mail", "profile-adaptation", "show"}, {}, Output::Json, {}},
      {{"mail", "profile-adaptation", "generate"}, {}, Output::Json, {flag("--all"), {"--field", true, false, true}}},
      {{"mail", "profile-adaptation", "set"},
       {},
       Output::Json,
       {needed("--field"), needed("--expected-revision", Form::Revision), needed("--text")}},
      {{"mail", "profile-adaptation", "confirm"},
       {},
       Output::Json,
       {needed("--field"), needed("--expected-revision", Form::Revision)}},
      {{"mail", "profile-adaptation", "discard"},
       {},
       Output::Json,
       {needed("--field"), needed("--expected-revision", Form::Revision)}},
      {{"mail", "profile-adaptation", "restore"},
       {},
       Output::Json,
       {needed("--field"), needed("--snapshot-json"), needed("--expected-revision", Form::Revision)}},
      // Account key and scheduled jobs.
      {{"account", "key", "rotate"}, {}, Output::Text, {}},
      {{"cron", "list"}, {}, Output::Json, {}},
      {{"cron", "set"},
       "JOB",
       Output::Text,
       {value("--schedule"), value("--deliver"), flag("--enabled"), flag("--disabled")}},
      // Mail settings and templates.
      {{"mail", "settings", "show"}, {}, Output::Json, {}},
      {{"mail", "settings", "set"}, {}, Output::Json, {needed("--sender-address")}},
      {{"mail", "template", "list"}, {}, Output::Json, {}},
      {{"mail", "template", "show"}, "NAME", Output::Json, {}},
      {{"mail", "template", "set"}, "NAME", Output::Json, {needed("--data"), flag("--override")}},
      {{"mail", "template", "delete"}, "NAME", Output::Json, {}},
      {{"mail", "template", "reset"}, "NAME", Output::Json, {}},
      {{"mail", "template", "preview"}, "NAME", Output::Json, {value("--product")}},
      {{"mail", "template", "variables"}, {}, Output::Json, {}},
      // Skills and profiles.
      {{"skills", "list"}, {}, Output::Json, {}},
      {{"skills", "enable"}, "ID", Output::Text, {}},
      {{"skills", "disable"}, "ID", Output::Text, {}},
      {{"profile", "use"}, "NAME", Output::Text, {flag("--force")}},
      // Language model and business profile.
      {{"llm", "sync"}, {}, Output::Text, {}},
      {{"llm", "status"}, {}, Output::Json, {}},
      {{"config", "set", "llm"},
       {},
       Output::Json,
       {needed("--provider"), needed("--plan"), needed("--model"), needed("--key"), value("--quon-entry-url")}},
      {{"config", "llm-options"}, {}, Output::Json, {value("--provider"), value("--plan")}},
      {{"config", "customer-types"}, {}, Output::Json, {}},
      {{"config", "regions"}, {}, Output::Json, {}},
      {{"config", "get", "business"}, {}, Output::Json, {}},
      {{"config", "get", "business-legacy"}, {}, Output::Json, {}},
      {{"config", "set", "business"}, {}, Output::Text, {needed("--data")}},
      // Upgrades.
      {{"upgrade", "--check"}, {}, Output::Json, {needed("--desktop-version"), value("--min-client-version")}},
      {{"upgrade", "--all"}, {}, Output::Text, {}},
      // Install roles.
      {{"serve", "start"}, {}, Output::Text, {flag("--lan"), value("--port", Form::Port)}},
      {{"serve", "uninstall"}, {}, Output::Text, {{"--all", false, true, false, Form::Text}}},
  };
  return table;
}

// The commands the program has, by first word; a list beginning with another word is no command.
const std::set<std::string_view>& commands() {
  // A first word found here with no matching row ends as Refused, and a word missing here as
  // NotACommand, so a new row with a new first word needs an entry in this set too.
  static const std::set<std::string_view> names = {"mail", "account", "cron",    "skills", "profile",
                                                   "llm",  "config",  "upgrade", "serve"};
  return names;
}

bool digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Why a value does not fit its form, or nothing.
std::optional<std::string> form_problem(Form form, std::string_view flag_name, const std::string& text) {
  if (form == Form::Text) return std::nullopt;
  // Leading zeros are refused, so "0" fits but "007" does not. The limit of ten digits keeps the
  // conversion below from overflowing.
  bool fits = digits(text) && (text == "0" || text[0] != '0') && text.size() <= 10;
  if (fits) {
    unsigned long long number = std::stoull(text);
    // Ten digits can still exceed 32 bits: "4294967296" passes the length test and fails here as a
    // revision. For a port, "0" fails the lower bound and "65536" the upper one.
    fits = form == Form::Revision ? number <= 4294967295ULL : number >= 1 && number <= 65535;
  }
  if (fits) return std::nullopt;
  return "argument " + std::string(flag_name) + ": invalid " + (form == Form::Revision ? "revision" : "port") +
         " value: '" + text + "'";
}

std::string command_name(const Row& row) {
  std::string name = "quon";
  for (auto word : row.words) name += " " + std::string(word);
  return name;
}

const Row* row_for(const std::vector<std::string>& args) {
  const Row* best = nullptr;
  for (const auto& row : rows()) {
    // Skipping rows longer than the list also keeps the comparison below from reading past its
    // end.
    if (row.words.size() > args.size()) continue;
    if (!std::equal(row.words.begin(), row.words.end(), args.begin())) continue;
    // The row with the most matching words wins; on equal length the earlier row stays.
    if (!best || row.words.size() > best->words.size()) best = &row;
  }
  return best;
}

}  // namespace

Verdict judge_arguments(const std::vector<std::string>& args) {
  // The test for an empty list comes first, which makes reading args[0] valid.
  if (args.empty() || !commands().contains(args[0])) return NotACommand{};
  const Row* row = row_for(args);
  if (!row) {
    // Names at most two words, so the rest of the list does not show up in the message.
    std::string words = args[0];
    if (args.size() > 1) words += " " + args[1];
    return Refused{"quon: error: unknown command: " + words};
  }
  const std::string name = command_name(*row);
  auto refused = [&](const std::string& why) { return Refused{name + ": error: " + why}; };

  // Holds the flags as the table spells them. Since unknown options are refused, nothing but flags
  // of the chosen row can get in.
  std::set<std::string_view> seen;
  std::size_t positionals = 0;
  bool json = false;
  // Starts behind the command words, so the --check of `upgrade --check` is not looked up as an
  // option.
  for (std::size_t i = row->words.size(); i < args.size(); ++i) {
    const std::string& word = args[i];
    // Like the program's own parser, any word with a leading "-" is an option.
    if (word.size() > 1 && word[0] == '-') {
      if (word == kJson && row->output == Output::Json) {
        if (json) return refused("argument --json: given twice");
        json = true;
        continue;
      }
      auto option =
          std::find_if(row->options.begin(), row->options.end(), [&](const Option& o) { return o.flag == word; });
      if (option == row->options.end()) return refused("unrecognized arguments: " + word);
      if (seen.contains(option->flag) && !option->repeats) return refused("argument " + word + ": given twice");
      seen.insert(option->flag);
      if (!option->takes_value) continue;
      if (i + 1 >= args.size()) return refused("argument " + word + ": expected one argument");
      // Advancing i uses up the value, even one with a leading "-": in `--text --all` the second
      // word is the text. Without the step the value would be judged again as a word of its own.
      if (auto problem = form_problem(option->form, option->flag, args[++i])) return refused(*problem);
      continue;
    }
    // A row without a value refuses the first positional word, and a row with one refuses the
    // second.
    if (++positionals > (row->value.empty() ? 0u : 1u)) return refused("unrecognized arguments: " + word);
  }
  // Missing parts are tested after the scan, since options and the positional value may come in
  // either order.
  if (!row->value.empty() && positionals == 0)
    return refused("the following arguments are required: " + std::string(row->value));
  for (const auto& option : row->options) {
    if (option.required && !seen.contains(option.flag))
      return refused("the following arguments are required: " + std::string(option.flag));
  }
  if (row->output == Output::Json && !json) return refused("the following arguments are required: --json");
  // The pair tests need no check of the row: a flag gets into seen when the row lists it, so other
  // commands pass through unaffected.
  if (seen.contains("--enabled") && seen.contains("--disabled"))
    return refused("argument --disabled: not allowed with argument --enabled");
  if (seen.contains("--lan") && !seen.contains("--port")) return refused("argument --lan: needs --port");
  return Taken{};
}

// Returns the text alone, with its keys in a fixed order; the caller adds the exit code.
std::string refusal_envelope(const std::string& reason) {
  nlohmann::ordered_json body;
  body["error_code"] = "invalid_arguments";
  body["error_source"] = "cli";
  body["message"] = reason;
  return body.dump() + "\n";
}

std::vector<std::string> loggable_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> logged = args;
  // Stopping one short of the end leaves a final --key without a value as it is, and an empty list
  // does not enter the loop.
  for (std::size_t i = 0; i + 1 < logged.size(); ++i) {
    // `config set llm --key abc` is logged as `config set llm --key [REDACTED]`. Stepping over the
    // replaced word keeps it from being examined as a flag.
    if (logged[i] == "--key") logged[++i] = "[REDACTED]";
  }
  return logged;
}

}  // namespace fake_cli
