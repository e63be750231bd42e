/*
 * Plays the settings commands against a JSON state that outlives the run. settings_rule builds one
 * Settings object per run: the constructor merges defaults and scenario into seed_, then loads
 * state_ from disk or derives it from the seed. run dispatches on the leading words. Readers
 * answer from the two; writers check their input first and then go through update, which locks,
 * reloads, changes and replaces the state file, while `profile use` writes its own pointer file.
 * Once the state file holds valid JSON, it and not the scenario supplies the changeable settings.
 */
#include "settings.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "settings_catalog.hpp"

namespace fake_cli {

namespace {

using J = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Keys of the settings that commands change; the rest of "settings" is catalog and knobs, read
// from the scenario on every run.
const std::vector<std::string> kStateKeys = {
    "llm",           "accountKeyMasked", "mail",       "business", "businessLegacy",
    "userTemplates", "overrides",        "adaptation", "skills",   "cronJobs"};
// Names that profile_use refuses as a target. "default" is also what active_profile reports while
// no profile has been chosen.
const std::set<std::string> kReservedProfiles = {"quon", "default", "korvel"};
// Stamped on generated candidates, and on seeded confirmed texts that carry no version of their
// own.
constexpr int kPromptVersion = 3;

// The answer of one run, shaped like a scenario rule.
nlohmann::json reply(const std::string& out, int exit_code = 0, const std::string& err = {}) {
  return nlohmann::json{{"stdout", out}, {"stderr", err}, {"exitCode", exit_code}};
}
nlohmann::json reply_json(const J& value) { return reply(value.dump() + "\n"); }
// What a failing --json command writes to standard error.
nlohmann::json envelope(const std::string& code, const std::string& source, const std::string& message,
                        int exit_code = 1) {
  // An ordered body keeps the three keys in this order. Standard output stays empty, so a reader
  // of the JSON answer gets nothing to parse on failure.
  J body;
  body["error_code"] = code;
  body["error_source"] = source;
  body["message"] = message;
  return reply("", exit_code, body.dump() + "\n");
}
// The plain-text counterpart of envelope. Callers pass 2 for malformed arguments and keep 1 for a
// command that was understood but failed.
nlohmann::json failure(const std::string& message, int exit_code = 1) { return reply("", exit_code, message + "\n"); }

// Works on the raw UTF-8 bytes and gives 64 lowercase hex digits. A confirmed translation is tied
// to its source through this value, so changing one byte of the source makes the translation
// stale.
std::string sha256_hex(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : digest) {
    // High half first: the byte 0xa7 becomes "a" and then "7".
    out += hex[byte >> 4];
    out += hex[byte & 0x0f];
  }
  return out;
}

// The result is twice as long as the byte count. libsodium has to be initialized first, which
// settings_rule does before it creates a Settings object.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  randombytes_buf(buffer.data(), buffer.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : buffer) {
    out += hex[byte >> 4];
    out += hex[byte & 0x0f];
  }
  return out;
}

// Keeps a recognizable start and the last four characters. A key of up to eight characters is
// hidden completely, since the visible parts would give most of it away.
std::string masked(const std::string& key) {
  if (key.size() <= 8) return "****";
  // The start runs through the last underscore if that lies within the first twelve characters,
  // else it is three characters long. "qk_live_" plus random digits has its last underscore at
  // index 7 and shows eight characters; "sk-abcdefghij" has none and becomes "sk-****ghij".
  std::size_t prefix = key.find('_') != std::string::npos && key.rfind('_') < 12 ? key.rfind('_') + 1 : 3;
  return key.substr(0, prefix) + "****" + key.substr(key.size() - 4);
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_replacing(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary name depends on the path alone, so two writers of the same file would share it.
  // For the state file the lock taken in update keeps them apart.
  fs::path temporary = path;
  temporary += ".fake-tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Throwing before the rename leaves the previous file in place.
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  fs::rename(temporary, path);
}

// The parsed words after a command: positional values, options with a value, switches.
struct Parsed {
  std::vector<std::string> positionals;
  // A multimap, so a repeated option such as --field keeps each of its values.
  std::multimap<std::string, std::string> values;
  std::set<std::string> switches;
  // Non-empty when parsing stopped early. Handlers test it before they use the other members,
  // which then hold just what came before the bad word.
  std::string error;

  // Meant for options given once; repeated ones are read with all.
  std::optional<std::string> value(const std::string& flag) const {
    auto it = values.find(flag);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> all(const std::string& flag) const {
    std::vector<std::string> out;
    for (auto [it, end] = values.equal_range(flag); it != end; ++it) out.push_back(it->second);
    return out;
  }
  bool has(const std::string& flag) const { return switches.count(flag) > 0; }
};

// Sorts the words from index `from` on, which is the number of command words to skip: 2 for `cron
// set`, 3 for `config set llm`. A word in neither set is an error, so each handler's two sets
// define the options it takes.
Parsed parse(const std::vector<std::string>& words, std::size_t from, const std::set<std::string>& with_value,
             const std::set<std::string>& switches) {
  Parsed parsed;
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Like the program's own parser, any word with a leading "-" is an option.
    if (word.size() > 1 && word[0] == '-') {
      if (with_value.count(word)) {
        if (i + 1 >= words.size()) {
          parsed.error = "error: argument " + word + ": expected one argument";
          return parsed;
        }
        // The next word is the value even if it begins with "-", so a text such as "-5" can be
        // passed.
        parsed.values.emplace(word, words[++i]);
      } else if (switches.count(word)) {
        parsed.switches.insert(word);
      } else {
        parsed.error = "error: unrecognized arguments: " + word;
        return parsed;
      }
    } else {
      parsed.positionals.push_back(word);
    }
  }
  return parsed;
}

// Decodes UTF-8 by hand and tests each code point. The é in "café" is C3 A9, which decodes to 0xE9
// and passes; 中 is E4 B8 AD, decodes to 0x4E2D and fails. An empty text passes.
bool latin_text(const std::string& text) {
  // Anything outside ASCII that is not Latin-1 or Latin Extended counts as another script.
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    unsigned code = 0;
    // The lead byte gives the length of the sequence: from 0xF0 four bytes, from 0xE0 three, below
    // that two.
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // Drops the length bits of the lead byte and keeps its share of the code point: five bits for
    // two bytes, four for three, three for four.
    code = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    // Each further byte adds six bits. The bound on i + k stops a sequence cut off at the end of
    // the text from reading beyond it.
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // Besides accented letters this admits the general punctuation block, with its curly quotes
    // and long dashes, and the euro sign.
    bool latin = (code >= 0xA0 && code <= 0x24F) || (code >= 0x2000 && code <= 0x206F) || code == 0x20AC;
    if (!latin) return false;
    i += length;
  }
  return true;
}

// True for an empty text as well, so callers that mean "already English" also test that the text
// is not empty.
bool ascii_only(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Counts nesting depth. "{a|b} {c" ends at depth 1 and fails, and "}{" fails at once because the
// depth would drop below zero, although the counts match.
bool braces_balanced(const std::string& text) {
  int depth = 0;
  for (char c : text) {
    if (c == '{') ++depth;
    if (c == '}' && --depth < 0) return false;
  }
  return depth == 0;
}

// The settings as one run sees them. It keeps a reference to the World, which must therefore
// outlive it; settings_rule creates the object and uses it within a single expression.
class Settings {
 public:
  Settings(const nlohmann::json& scenario, const World& world) : world_(world) {
    // The seed has to be complete before read_state runs, because a first run derives its state
    // from it.
    seed_ = default_settings();
    // A key in the scenario replaces the default value whole; nested objects are not merged.
    // Dumping and parsing again converts the value to the ordered type.
    for (const auto& [key, value] : scenario.at("settings").items()) seed_[key] = J::parse(value.dump());
    state_ = read_state();
  }

  std::optional<nlohmann::json> run(const std::vector<std::string>& a) {
    // Tests whether the list begins with the given words. Whole words are compared, so `business`
    // does not match `business-legacy` and the order of those two tests does not matter.
    auto is = [&](std::initializer_list<const char*> words) {
      if (a.size() < words.size()) return false;
      std::size_t i = 0;
      for (const char* w : words)
        if (a[i++] != w) return false;
      return true;
    };
    // Handlers receive the full list and skip the command words themselves.
    if (is({"llm", "status"})) return llm_status(a);
    if (is({"llm", "sync"})) return llm_sync(a);
    if (is({"config", "llm-options"})) return llm_options(a);
    if (is({"config", "set", "llm"})) return set_llm(a);
    if (is({"config", "get", "business-legacy"})) return get_business_legacy();
    if (is({"config", "get", "business"})) return get_business();
    if (is({"config", "set", "business"})) return set_business(a);
    if (is({"config", "regions"})) return reply_json(seed_["regions"]);
    if (is({"config", "customer-types"})) return reply_json(seed_["customerTypes"]);
    if (is({"account", "key", "rotate"})) return rotate_key();
    if (is({"profile", "use"})) return profile_use(a);
    if (is({"skills", "list"})) return skills_list();
    if (is({"skills", "enable"}) || is({"skills", "disable"})) return skills_set(a);
    if (is({"cron", "list"})) return cron_list();
    if (is({"cron", "set"})) return cron_set(a);
    if (is({"mail", "settings", "show"})) return reply_json(mail_settings());
    if (is({"mail", "settings", "set"})) return mail_settings_set(a);
    if (is({"mail", "template"})) return template_command(a);
    if (is({"mail", "profile-adaptation"})) return adaptation_command(a);
    // None lets the caller go on to the built-in commands.
    return std::nullopt;
  }

 private:
  const World& world_;
  // Defaults overlaid with the scenario, fixed after construction. Catalogs and knobs are read
  // from here, and writers do not touch it.
  J seed_;
  // The changeable settings as last read from disk. update replaces it, so a handler that answers
  // after an update sees its own change.
  J state_;

  fs::path state_path() const { return world_.home / "fake-settings-state.json"; }

  J read_state() const {
    if (auto text = read_text(state_path())) {
      // A file that is not a JSON object is treated like a missing one, and the state is derived
      // from the seed again.
      J parsed = J::parse(*text, nullptr, false);
      if (parsed.is_object()) return parsed;
    }
    J state = J::object();
    // A key the seed lacks is stored as null, so that later lookups through const references find
    // a member; on a const object, operator[] requires the key to exist.
    for (const auto& key : kStateKeys) state[key] = seed_.contains(key) ? seed_[key] : J();
    // The seed names confirmed English texts; they count as confirmed for the seed's own sources,
    // and a text whose field the seed's profile does not have is left out.
    J adaptation = J::object();
    // A named copy, because items() refers to the object it is called on and a temporary would be
    // gone before the loop ran.
    const J seeds = state.value("adaptation", J::object());
    for (const auto& [key, seeded] : seeds.items()) {
      auto source = source_in(state["business"], key);
      // Without a source text there is nothing to tie the translation to, and an entry that is not
      // an object has no slots to fill.
      if (!source || !seeded.is_object()) continue;
      J entry = seeded;
      if (entry.contains("confirmed_text") && !entry.contains("confirmed_source_sha256")) {
        // The digest of the seed's own source makes entry_view report the text as confirmed and
        // current. When the business profile changes later, the digests differ and the text turns
        // stale.
        entry["confirmed_source_sha256"] = sha256_hex(*source);
        // These defaults fill gaps; values given in the seed are kept.
        entry["confirmed_origin"] = entry.value("confirmed_origin", J("generated"));
        entry["confirmed_prompt_version"] = entry.value("confirmed_prompt_version", J(kPromptVersion));
        // A seeded confirmed entry starts at revision 1, so the first change must expect 1, not
        // the 0 of an entry that was never written.
        entry["candidate_revision"] = entry.value("candidate_revision", J(1));
      }
      adaptation[key] = entry;
    }
    state["adaptation"] = adaptation;
    return state;
  }

  // Writers take the lock and read the state again, so concurrent runs never lose a change.
  template <typename Change>
  void update(Change change) {
    // The folder must exist before the lock file can be created in it.
    fs::create_directories(world_.home);
    // The lock is a file of its own because the state file is replaced by a rename: a lock on the
    // old file would not hold back a process that opens the new one.
    int fd = ::open((world_.home / "fake-settings.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open the settings lock");
    ::flock(fd, LOCK_EX);
    try {
      // Reading inside the lock picks up what another run wrote since this object was built.
      // Changing the older copy would write that run's change away.
      state_ = read_state();
      // The change receives state_ itself, so member functions it calls, such as stored_entry, see
      // the reloaded data. A change that edits nothing still leads to the write below.
      change(state_);
      write_replacing(state_path(), state_.dump(2) + "\n");
    } catch (...) {
      ::close(fd);
      // The descriptor is closed first, which releases the lock, and the error then travels on to
      // settings_rule. The state file is not replaced when the change itself throws.
      throw;
    }
    ::close(fd);
  }

  // A switch the scenario sets to provoke a behavior; leaving it out means off.
  bool knob(const char* name) const { return seed_.value(name, false); }

  std::string active_profile() const {
    if (auto text = read_text(world_.home / "active_profile")) {
      std::string name = *text;
      // Strips the newline that the writer adds, so "team-a\n" gives "team-a". If the file holds
      // nothing but white space, the search finds no position, adding 1 wraps to 0, and the whole
      // text is erased.
      name.erase(name.find_last_not_of(" \n\r\t") + 1);
      if (!name.empty()) return name;
    }
    return "default";
  }

  // --- language model ---------------------------------------------------------------------------

  static bool same_model(const J& a, const J& b) {
    // The address is not compared, because the platform copy is stored without base_url. A member
    // missing on both sides counts as equal.
    for (const char* key : {"provider", "plan", "model", "api_key_masked"})
      if (a.value(key, std::string()) != b.value(key, std::string())) return false;
    return true;
  }

  nlohmann::json llm_status(const std::vector<std::string>& a) {
    Parsed p = parse(a, 2, {}, {"--json"});
    if (!p.error.empty()) return failure(p.error, 2);
    const J& local = state_["llm"]["local"];
    const J& platform = state_["llm"]["platform"];
    J out;
    J l;
    // Seeds and state use null for "not configured", so being an object is the test.
    l["configured"] = local.is_object();
    for (const char* key : {"api_key_masked", "base_url", "model", "provider", "plan"})
      l[key] = local.is_object() ? local.value(key, J()) : J();
    out["local"] = l;
    J pl;
    // Unreachable comes first: in that case a stored platform configuration is not revealed.
    if (knob("platformUnreachable")) {
      pl["state"] = "unreachable";
      pl["detail"] = "连接 api-proxy 超时";
    } else if (platform.is_object()) {
      pl["state"] = "configured";
      pl["detail"] = nullptr;
    } else {
      pl["state"] = "missing";
      pl["detail"] = nullptr;
    }
    // The details below are filled in for the configured state and are null otherwise, so the keys
    // are present in all three states.
    bool configured = pl["state"] == "configured";
    for (const char* key : {"provider", "plan", "model", "api_key_masked"})
      pl[key] = configured ? platform.value(key, J()) : J();
    out["platform"] = pl;
    // Null means "cannot tell": the platform did not answer, or neither side has a configuration.
    // With just one side configured the answer is false.
    if (knob("platformUnreachable") || (!local.is_object() && !platform.is_object())) {
      out["in_sync"] = nullptr;
    } else {
      out["in_sync"] = local.is_object() && platform.is_object() && same_model(local, platform);
    }
    // Comparing null with true gives false, so an unreachable platform yields ok false even with a
    // good local configuration.
    out["ok"] = local.is_object() && out["in_sync"] == true;
    return reply_json(out);
  }

  nlohmann::json llm_sync(const std::vector<std::string>& a) {
    Parsed p = parse(a, 2, {}, {});
    if (!p.error.empty()) return failure(p.error, 2);
    // Checked before the simulated platform errors, so an unconfigured machine gets this message
    // whichever knobs are set.
    if (!state_["llm"]["local"].is_object())
      return failure("本机未配置 LLM，无法同步。请先运行 `quon config set llm` 完成配置。");
    if (knob("platformUnreachable")) return failure("同步失败：无法连接 api-proxy（连接超时）");
    if (knob("llmUploadFails")) return failure("同步失败：平台拒绝了上传（api-proxy 返回 502）");
    update([](J& s) {
      // Copied from the reloaded state, so a configuration saved by a concurrent run is the one
      // that gets uploaded.
      J platform = s["llm"]["local"];
      platform.erase("base_url");
      s["llm"]["platform"] = platform;
    });
    return reply("已将本机 LLM 配置同步到平台\n");
  }

  nlohmann::json llm_options(const std::vector<std::string>& a) {
    Parsed p = parse(a, 2, {"--provider", "--plan"}, {"--json"});
    if (!p.error.empty()) return failure(p.error, 2);
    const J& catalog = seed_["llmCatalog"];
    // Compares JSON values, so the text is wrapped before the search.
    auto listed = [](const J& list, const std::string& value) {
      return std::find(list.begin(), list.end(), J(value)) != list.end();
    };
    auto provider = p.value("--provider");
    auto plan = p.value("--plan");
    if (provider && !listed(catalog["providers"], *provider))
      return envelope("unknown_provider", "llm", "未知服务商：" + *provider);
    if (plan && !listed(catalog["plans"], *plan)) return envelope("unknown_plan", "llm", "未知计费模式：" + *plan);
    J out;
    out["providers"] = catalog["providers"];
    out["plans"] = catalog["plans"];
    // Models depend on both choices. With one or none given, the answer has no models key at all.
    if (provider && plan) {
      const J& models = catalog["models"];
      // Both names may be listed although the catalog has no models for the pair; that yields an
      // empty array and not an error.
      out["models"] =
          models.contains(*provider) && models[*provider].contains(*plan) ? models[*provider][*plan] : J::array();
    }
    return reply_json(out);
  }

  nlohmann::json set_llm(const std::vector<std::string>& a) {
    Parsed p = parse(a, 3, {"--provider", "--plan", "--model", "--key", "--quon-entry-url"}, {"--json"});
    if (!p.error.empty()) return failure(p.error, 2);
    // An empty value counts as missing. The first missing option in this order is the one
    // reported.
    for (const char* flag : {"--provider", "--plan", "--model", "--key"})
      if (!p.value(flag) || p.value(flag)->empty())
        return envelope("invalid_input", "llm", std::string("缺少参数 ") + flag);
    std::string provider = *p.value("--provider"), plan = *p.value("--plan"), model = *p.value("--model");
    const J& catalog = seed_["llmCatalog"];
    const J& models = catalog["models"];
    // Provider, plan and model are checked in this order because each lookup indexes into the
    // result of the one before, and indexing a const object needs a key that exists.
    if (!models.contains(provider)) return envelope("unknown_provider", "llm", "未知服务商：" + provider);
    if (!models[provider].contains(plan)) return envelope("unknown_plan", "llm", "未知计费模式：" + plan);
    const J& offered = models[provider][plan];
    if (std::find(offered.begin(), offered.end(), J(model)) == offered.end())
      return envelope("unknown_model", "llm", "服务商 " + provider + " 的 " + plan + " 计费模式下没有模型 " + model);
    J local;
    local["provider"] = provider;
    local["plan"] = plan;
    local["model"] = model;
    // The masked form is what status shows and what same_model compares.
    local["api_key_masked"] = masked(*p.value("--key"));
    // Kept as the program keeps it; the log never holds it, so tests that need it read it here.
    local["api_key"] = *p.value("--key");
    // An explicit address wins, then the catalog's address for the provider, then an empty text.
    local["base_url"] = p.value("--quon-entry-url").value_or(catalog["baseUrls"].value(provider, std::string()));
    // A simulated upload failure still saves the local side and leaves the platform as it was, so
    // a later status can report the two as out of sync.
    bool upload_fails = knob("llmUploadFails") || knob("platformUnreachable");
    update([&](J& s) {
      s["llm"]["local"] = local;
      if (!upload_fails) {
        // Copied after the key and mask are set, so both sides compare equal afterwards.
        J platform = local;
        platform.erase("base_url");
        s["llm"]["platform"] = platform;
      }
    });
    J receipt;
    receipt["status"] = upload_fails ? "partial" : "done";
    receipt["provider"] = provider;
    receipt["plan"] = plan;
    receipt["model"] = model;
    receipt["uploaded"] = !upload_fails;
    // A failed upload is still exit code 0: the receipt says "partial" and the warning goes to
    // standard error. Callers have to read status or uploaded to notice it.
    return reply(receipt.dump() + "\n", 0,
                 upload_fails ? "平台上传失败：api-proxy 返回 502。稍后可运行 `quon llm sync` 重试。\n" : "");
  }

  // --- account and profile ---------------------------------------------------------------------

  nlohmann::json rotate_key() {
    // Sixteen random bytes give 32 hex digits after the prefix. The full key appears in this
    // answer alone; the state keeps "qk_live_****" and the last four digits.
    std::string key = "qk_live_" + random_hex(16);
    update([&](J& s) { s["accountKeyMasked"] = masked(key); });
    return reply(key + "\n");
  }

  // Replies to `profile use` before the built-in command of the same name gets a chance, since
  // main asks the settings first. It adds the name checks and the --force rule.
  nlohmann::json profile_use(const std::vector<std::string>& a) {
    Parsed p = parse(a, 2, {}, {"--force"});
    if (!p.error.empty()) return failure(p.error, 2);
    if (p.positionals.size() != 1) return failure("error: profile use 需要且只需要一个 profile 名", 2);
    const std::string& name = p.positionals[0];
    // The pattern rules out white space and slashes, so the pointer file holds one plain name on
    // its line.
    static const std::regex valid("^[a-z0-9][a-z0-9_-]*$");
    if (!std::regex_match(name, valid))
      return failure("profile 名不合法：" + name + "（只能包含小写字母、数字、- 和 _）", 2);
    if (kReservedProfiles.count(name)) return failure("profile 名 " + name + " 是保留名，请换一个", 2);
    std::string current = active_profile();
    // Naming the profile that is already active is no switch and needs no --force, even while it
    // runs.
    if (knob("profileRunning") && !p.has("--force") && name != current)
      return failure("当前默认档 " + current + " 仍在运行：确认切换请加 --force 后重试。");
    // This pointer is a file of its own that active_profile reads back, so it does not go through
    // update and its lock.
    write_replacing(world_.home / "active_profile", name + "\n");
    return reply("已切换到 profile " + name + "（korvel 与 quon 归属指针已同步）\n");
  }

  // --- skills and scheduled jobs ---------------------------------------------------------------

  nlohmann::json skills_list() {
    J out;
    out["profile"] = active_profile();
    out["tier"] = seed_.value("tier", std::string("pro"));
    out["skills"] = state_["skills"];
    return reply_json(out);
  }

  nlohmann::json skills_set(const std::vector<std::string>& a) {
    Parsed p = parse(a, 2, {}, {});
    if (!p.error.empty()) return failure(p.error, 2);
    if (p.positionals.size() != 1) return failure("error: skills " + a[1] + " 需要一个 skill id", 2);
    const std::string& id = p.positionals[0];
    bool enable = a[1] == "enable";
    // Set inside the change, because the search has to run on the reloaded list. If no skill
    // matches, the state is written back as read and the command then fails.
    bool found = false;
    update([&](J& s) {
      for (auto& skill : s["skills"]) {
        if (skill["id"] != id) continue;
        found = true;
        skill["enabled"] = enable;
        // The synced mark follows the enabled one in both directions, so disabling a skill also
        // clears it.
        skill["synced"] = enable;
      }
    });
    if (!found) return failure("未找到 skill：" + id);
    return reply(std::string(enable ? "已启用" : "已停用") + " skill " + id + "\n");
  }

  nlohmann::json cron_list() {
    J out;
    out["profile"] = active_profile();
    out["jobs"] = state_["cronJobs"];
    return reply_json(out);
  }

  nlohmann::json cron_set(const std::vector<std::string>& a) {
    Parsed p = parse(a, 2, {"--schedule", "--deliver"}, {"--enabled", "--disabled"});
    if (!p.error.empty()) return failure(p.error, 2);
    if (p.positionals.size() != 1) return failure("error: cron set 需要一个任务名", 2);
    // The contract refuses this pair as well; the test here keeps the handler correct on its own,
    // as otherwise the later "paused" would win.
    if (p.has("--enabled") && p.has("--disabled")) return failure("error: --enabled 与 --disabled 不能同时给出", 2);
    const std::string& job = p.positionals[0];
    // One count without a leading zero and one unit: "every 5m" fits, "every 0m" and "every 5 m"
    // do not.
    static const std::regex every("^every [1-9][0-9]*[smhd]$");
    // Asks for five fields separated by single spaces and does not look at what they contain.
    static const std::regex cron_fields("^\\S+ \\S+ \\S+ \\S+ \\S+$");
    auto schedule = p.value("--schedule");
    if (schedule && !std::regex_match(*schedule, every) && !std::regex_match(*schedule, cron_fields))
      return failure("无法解析执行频率：" + *schedule + "（示例：every 5m 或 0 9 * * *）", 2);
    auto deliver = p.value("--deliver");
    if (deliver) {
      std::stringstream targets(*deliver);
      // Each comma-separated target is checked on its own: "telegram,email" passes, while
      // "telegram,,email" fails on the empty piece in the middle.
      for (std::string target; std::getline(targets, target, ',');) {
        if (target != "telegram" && target != "local" && target != "email")
          return failure("不支持的投递方式：" + target + "（可用 telegram、local、email）", 2);
      }
    }
    bool found = false;
    update([&](J& s) {
      for (auto& entry : s["cronJobs"]) {
        // A job that exists but is not managed is passed over, so it is reported as not found and
        // stays unchanged.
        if (entry["name"] != job || entry["managed"] != true) continue;
        found = true;
        // Options that were not given leave their fields alone. A call with just a job name
        // succeeds and changes nothing.
        if (schedule) entry["schedule"] = *schedule;
        if (deliver) entry["deliver"] = *deliver;
        if (p.has("--enabled")) entry["status"] = "active";
        if (p.has("--disabled")) entry["status"] = "paused";
      }
    });
    if (!found) return failure("未找到受管定时任务：" + job);
    return reply("已更新定时任务 " + job + "\n");
  }

  // --- mail settings -------------------------------------------------------------------------

  J mail_settings() const {
    const J& mail = state_["mail"];
    J out;
    out["sender_address"] = mail.value("sender_address", std::string());
    out["domains"] = mail.value("domains", J::array());
    // Derived from the address at each call and not stored, so it cannot disagree with the
    // address.
    out["sender_ready"] = !out["sender_address"].get<std::string>().empty();
    out["domain_ready"] = mail.value("domain_ready", false);
    return out;
  }

  nlohmann::json mail_settings_set(const std::vector<std::string>& a) {
    Parsed p = parse(a, 3, {"--sender-address"}, {"--json"});
    if (!p.error.empty()) return failure(p.error, 2);
    auto address = p.value("--sender-address");
    // Only a missing option is refused. An empty address is accepted and clears the stored one,
    // after which sender_ready is false.
    if (!address) return envelope("invalid_input", "sender_identity", "缺少 --sender-address");
    if (address->size() > 300) return envelope("invalid_input", "sender_identity", "公司邮寄地址过长（最多 300 字符）");
    update([&](J& s) { s["mail"]["sender_address"] = *address; });
    state_ = read_state();
    return reply_json(mail_settings());
  }

  // --- business profile -------------------------------------------------------------------------

  nlohmann::json get_business() {
    // The current format comes first, then the legacy one, so the legacy error appears when there
    // is no current profile to return.
    if (state_["business"].is_object()) return reply_json(state_["business"]);
    if (state_["businessLegacy"].is_object())
      return envelope("business_schema_legacy", "profile", "业务画像为旧格式（business.json 缺少 company_name_en）");
    return envelope("business_missing", "profile",
                    "未找到业务画像：" + (world_.home / "business.json").string() + " 不存在");
  }

  nlohmann::json get_business_legacy() {
    if (!state_["businessLegacy"].is_object())
      return envelope("business_missing", "profile", "没有旧格式业务画像可预览");
    J legacy = state_["businessLegacy"];
    // The mark goes on a copy and is not saved.
    legacy["legacy"] = true;
    return reply_json(legacy);
  }

  // Returns the first problem found, or an empty text when the payload is acceptable. Presence of
  // the keys is settled first, since the later checks index into them.
  static std::string check_business(const J& payload) {
    static const std::vector<std::string> keys = {"company_name_zh",      "company_name_en",      "brand_short",
                                                  "business_description", "advantages",           "product_lines",
                                                  "target_regions",       "target_customer_types"};
    if (!payload.is_object()) return "业务画像须为 JSON 对象";
    for (const auto& key : keys)
      if (!payload.contains(key)) return "业务画像缺字段: " + key;
    // Together with the loop above this demands exactly the listed keys, in whatever order they
    // come.
    for (const auto& [key, _] : payload.items())
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) return "业务画像含未知字段: " + key;
    // A value that is not a string throws here; settings_rule turns that into exit code 1.
    std::string name_en = payload["company_name_en"].get<std::string>();
    if (name_en.find_first_not_of(" \t") == std::string::npos) return "字段 company_name_en 不能为空";
    if (!latin_text(name_en)) return "字段 company_name_en 只能使用拉丁字母";
    int n = 0;
    for (const auto& line : payload["product_lines"]) {
      // Counted from 1, as the message names the row for a person.
      ++n;
      if (line.value("name", std::string()).empty()) return "产品线第 " + std::to_string(n) + " 行缺字段: name";
    }
    // empty() is true for null as well as for an empty array, so both are refused.
    if (payload["target_customer_types"].empty()) return "字段 target_customer_types 至少需要一项";
    return {};
  }

  nlohmann::json set_business(const std::vector<std::string>& a) {
    Parsed p = parse(a, 3, {"--data"}, {"--json"});
    if (!p.error.empty()) return failure(p.error, 2);
    auto data = p.value("--data");
    if (!data) return failure("error: --data 必填", 2);
    J payload = J::parse(*data, nullptr, false);
    if (payload.is_discarded()) return failure("业务画像解析失败：--data 不是合法 JSON");
    // Everything is checked before update is called, so a refused profile leaves the stored one as
    // it was.
    if (std::string problem = check_business(payload); !problem.empty()) return failure("业务画像校验失败：" + problem);
    update([&](J& s) {
      // Stored translations are not touched. Those whose source text changed no longer match their
      // digest and show up as stale from then on.
      s["business"] = payload;
      // Saving in the current format retires the legacy profile, and `config get business-legacy`
      // reports it missing afterwards.
      s["businessLegacy"] = nullptr;
    });
    return reply("业务画像已保存到 " + (world_.home / "business.json").string() + "\n");
  }

  // --- templates ----------------------------------------------------------------------------

  std::string display_name_of(const std::string& name) const {
    // Looks at user templates alone; for other names the empty result makes template_list leave
    // display_name out.
    const J& user = state_["userTemplates"];
    if (user.contains(name)) return user[name].value("display_name", std::string());
    return {};
  }

  J used_by(const std::string& name) const {
    J out = J::array();
    // The seed maps a sequence to its template names, so the mapping is searched backwards: each
    // sequence whose list holds the name is collected.
    for (const auto& [sequence, names] : seed_["sequenceTemplates"].items()) {
      if (std::find(names.begin(), names.end(), J(name)) != names.end()) out.push_back(sequence);
    }
    return out;
  }

  // Source and text of a template, or null when there is none of that name.
  J resolve_template(const std::string& name) const {
    const J& builtins = seed_["builtinTemplates"];
    const J& overrides = state_["overrides"];
    const J& user = state_["userTemplates"];
    J found;
    // An override counts as long as a built-in template of that name exists. It hides the
    // built-in, and the built-in hides a user template of the same name.
    if (overrides.contains(name) && builtins.contains(name)) {
      // A copy, so adding the source does not alter the stored template.
      found = overrides[name];
      found["source"] = "user_override";
    } else if (builtins.contains(name)) {
      found = builtins[name];
      found["source"] = "builtin";
    } else if (user.contains(name)) {
      found = user[name];
      found["source"] = "user";
    }
    return found;
  }

  // Lists each variable once, in order of first appearance, with the subject before the body.
  // "$brand news" and "Dear $first_name, $brand" give brand and then first_name.
  static J placeholders(const std::string& subject, const std::string& body) {
    static const std::regex variable("\\$([a-z_]+)");
    std::set<std::string> seen;
    J out = J::array();
    // Pointers avoid copying the texts and keep them alive for the regex iterator, which refers to
    // the characters it walks over.
    for (const std::string* text : {&subject, &body}) {
      for (std::sregex_iterator it(text->begin(), text->end(), variable), end; it != end; ++it) {
        // The set's insert reports whether the name is new, and the array alone preserves the
        // order.
        if (seen.insert((*it)[1]).second) out.push_back((*it)[1].str());
      }
    }
    return out;
  }

  std::string footer() const {
    const J& business = state_["business"];
    std::string company = business.is_object() ? business.value("company_name_en", std::string()) : std::string();
    std::string address = state_["mail"].value("sender_address", std::string());
    std::string out = "---\n" + company + "\n";
    // Without an address the line is dropped, so no blank line appears between the company name
    // and the closing rule.
    if (!address.empty()) out += address + "\n";
    out += "---\nIf you would rather not hear from us, reply \"unsubscribe\".";
    return out;
  }

  nlohmann::json template_command(const std::vector<std::string>& a) {
    if (a.size() < 3)
      return failure("error: mail template 需要子命令（list / show / set / delete / reset / preview / variables）", 2);
    const std::string& verb = a[2];
    // One option set serves all the verbs. What a single verb may take is narrowed by the contract
    // before this code runs.
    Parsed p = parse(a, 3, {"--data", "--product"}, {"--json", "--override"});
    if (!p.error.empty()) return failure(p.error, 2);
    // list and variables are answered before the test for a name, since they take none.
    if (verb == "list") return template_list();
    if (verb == "variables") {
      J out;
      out["variables"] = seed_["variables"];
      return reply_json(out);
    }
    if (p.positionals.size() != 1) return failure("error: mail template " + verb + " 需要一个模板名", 2);
    const std::string& name = p.positionals[0];
    if (verb == "show") return template_show(name);
    if (verb == "set") return template_set(name, p);
    if (verb == "delete") return template_delete(name);
    if (verb == "reset") return template_reset(name);
    if (verb == "preview") return template_preview(name, p.value("--product"));
    return failure("error: unknown command \"" + verb + "\" for \"quon mail template\"", 2);
  }

  nlohmann::json template_list() {
    J templates = J::array();
    // Called for names that come from the two maps below, so resolve_template finds a template for
    // them.
    auto add = [&](const std::string& name) {
      J t = resolve_template(name);
      J row;
      row["name"] = name;
      if (std::string display = display_name_of(name); !display.empty()) row["display_name"] = display;
      row["source"] = t["source"];
      row["used_by"] = used_by(name);
      row["overrides_builtin"] = t["source"] == "user_override";
      row["broken"] = t.value("broken", false);
      row["error"] = t.contains("error") ? t["error"] : J();
      templates.push_back(row);
    };
    // Built-in templates are listed first, then the user's. An overridden template keeps its place
    // among the built-ins, with its source showing the override.
    for (const auto& [name, _] : seed_["builtinTemplates"].items()) add(name);
    for (const auto& [name, _] : state_["userTemplates"].items()) add(name);
    J out;
    out["templates"] = templates;
    return reply_json(out);
  }

  nlohmann::json template_show(const std::string& name) {
    J t = resolve_template(name);
    if (t.is_null()) return envelope("invalid_template", "template", "未知模板：" + name);
    // Tested before subject and body are read, because a broken template may lack them.
    if (t.value("broken", false))
      return envelope("invalid_template", "template", t.value("error", std::string("模板内容不可解析")));
    J out;
    out["name"] = name;
    out["source"] = t["source"];
    out["overrides_builtin"] = t["source"] == "user_override";
    out["subject"] = t["subject"];
    out["body"] = t["body"];
    out["footer"] = footer();
    out["language"] = "en";
    // Computed from the text shown, so an override lists its own variables and not those of the
    // template it hides.
    out["placeholders"] = placeholders(t["subject"], t["body"]);
    return reply_json(out);
  }

  nlohmann::json template_set(const std::string& name, const Parsed& p) {
    static const std::regex valid("^[a-z0-9][a-z0-9-]*$");
    if (!std::regex_match(name, valid))
      return envelope("invalid_template", "template", "模板名不合法：" + name + "（只能用小写字母、数字和连字符）");
    auto data = p.value("--data");
    if (!data) return failure("error: --data 必填", 2);
    J text = J::parse(*data, nullptr, false);
    // Text that is not JSON parses to a discarded value, which is no object, so this one test
    // covers it too.
    if (!text.is_object() || !text.contains("subject") || !text.contains("body") || !text["subject"].is_string() ||
        !text["body"].is_string())
      return envelope("invalid_template", "template", "--data 须为含 subject 与 body 的 JSON 对象");
    std::string subject = text["subject"], body = text["body"];
    if (!braces_balanced(subject) || !braces_balanced(body))
      return envelope("invalid_template", "template", "模板 " + name + " 的 spintax 括号不配对");
    if (!latin_text(subject) || !latin_text(body))
      return envelope("language_violation", "template", "模板 " + name + " 含非英文字符：开发信模板须为英文");
    // A built-in name needs --override, and the same fact later decides which map the text goes to
    // and which source is reported.
    bool builtin = seed_["builtinTemplates"].contains(name);
    if (builtin && !p.has("--override"))
      return envelope("invalid_template", "template", "模板 " + name + " 是内置模板：覆盖内置需加 --override");
    update([&](J& s) {
      // The new object replaces the entry whole; other members of an earlier entry, such as
      // display_name, are not carried over.
      J stored;
      stored["subject"] = subject;
      stored["body"] = body;
      (builtin ? s["overrides"] : s["userTemplates"])[name] = stored;
    });
    J out;
    out["name"] = name;
    out["source"] = builtin ? "user_override" : "user";
    out["saved"] = true;
    return reply_json(out);
  }

  nlohmann::json template_delete(const std::string& name) {
    bool builtin = seed_["builtinTemplates"].contains(name);
    // Deleting a built-in name means dropping its override. Without an override there is nothing
    // that could be removed.
    if (builtin && !state_["overrides"].contains(name))
      return envelope("invalid_template", "template", "内置模板 " + name + " 不能删除");
    if (!builtin && !state_["userTemplates"].contains(name))
      return envelope("invalid_template", "template", "未知模板：" + name);
    update([&](J& s) { (builtin ? s["overrides"] : s["userTemplates"]).erase(name); });
    J out;
    out["name"] = name;
    out["deleted"] = true;
    // True means a template of this name still exists afterwards, namely the built-in one.
    out["builtin_restored"] = builtin;
    return reply_json(out);
  }

  nlohmann::json template_reset(const std::string& name) {
    // Works on overrides alone, so a user template cannot be lost through a reset.
    if (!state_["overrides"].contains(name))
      return envelope("invalid_template", "template", "模板 " + name + " 没有覆盖内置，无需恢复");
    update([&](J& s) { s["overrides"].erase(name); });
    J out;
    out["name"] = name;
    out["reset"] = true;
    return reply_json(out);
  }

  // The English text mail uses for a profile field: the source itself when it needs no
  // translation, else its confirmed adaptation of the current source; none when not confirmed.
  std::optional<std::string> english(const std::string& key, const std::string& source) const {
    if (!source.empty() && ascii_only(source)) return source;
    // The view gives confirmed_text as null when the confirmation belongs to an older source, so a
    // stale translation is not used here.
    J view = entry_view(key, source);
    if (view["confirmed_text"].is_string()) return view["confirmed_text"].get<std::string>();
    return std::nullopt;
  }

  // Replaces each group by its first variant and leaves variables as they are.
  static std::string first_variants(const std::string& text) {
    // Spintax renders one variant; the preview takes the first, so it is stable.
    static const std::regex group("\\{([^{}|]*)(\\|[^{}]*)?\\}");
    std::string out = text;
    // The pattern matches a group without inner braces, so nesting is resolved from the inside
    // out: "{Hi|Hello {a|b}}" becomes "{Hi|Hello a}" and then "Hi". Each pass removes one pair of
    // braces, so the loop ends.
    for (std::smatch m; std::regex_search(out, m, group);) out = m.prefix().str() + m[1].str() + m.suffix().str();
    return out;
  }

  nlohmann::json template_preview(const std::string& name, const std::optional<std::string>& product) {
    J t = resolve_template(name);
    if (t.is_null()) return envelope("invalid_template", "template", "未知模板：" + name);
    const J& business = state_["business"];
    if (!business.is_object()) return envelope("business_missing", "profile", "未找到业务画像，无法预览");
    const J& lines = business["product_lines"];
    if (lines.empty()) return envelope("business_profile_incomplete", "profile", "业务画像缺少产品线，无法预览");
    // Null until a line is chosen, which is how an unknown --product is noticed below.
    J line;
    if (product) {
      for (const auto& l : lines)
        if (l["product_line_id"] == *product) line = l;
      if (line.is_null()) return envelope("business_profile_incomplete", "profile", "画像中没有这条产品线");
    } else if (lines.size() > 1) {
      return envelope("business_profile_incomplete", "profile", "画像有多条产品线：请用 --product 指定本次产品");
    } else {
      line = lines[0];
    }
    // Must be spelled as in sources_in, since it is the key under which the translation is stored.
    std::string line_key = "product_line:" + line["product_line_id"].get<std::string>();
    struct Field {
      const char* variable;
      std::string key;
      std::string source;
      std::string label;
    };
    // The variables whose text may need a translation: the variable, the key and source for its
    // adaptation, and the label used in an error message.
    std::vector<Field> fields = {
        {"product", line_key, line["name"], "产品线「" + line["name"].get<std::string>() + "」"},
        {"brand", "brand_short", business.value("brand_short", std::string()), "品牌名称"}};
    // The first advantage alone is offered to templates. When there is none, $advantage keeps the
    // empty text set below.
    if (!business["advantages"].empty())
      fields.push_back({"advantage", "advantages:0", business["advantages"][0], "竞争优势 1"});
    // A sample recipient plus what the profile supplies directly. The loop below adds the
    // translated fields.
    std::map<std::string, std::string> values = {
        {"company", "Acme Trading"},
        {"first_name", "Alex"},
        {"my_company", business.value("company_name_en", std::string())},
        {"advantage", ""},
    };
    J used = placeholders(t["subject"], t["body"]);
    for (const auto& field : fields) {
      // A field the template does not use is skipped, so its missing translation does not block
      // the preview.
      if (std::find(used.begin(), used.end(), J(field.variable)) == used.end()) continue;
      auto text = english(field.key, field.source);
      if (!text) {
        std::string status = entry_view(field.key, field.source)["status"];
        // The outdated case keeps its own code. Both "draft" and "missing" become "unconfirmed",
        // as confirming a text is the way out of either.
        return envelope(status == "stale" ? "stale" : "unconfirmed", "profile",
                        field.label + "的英文版本" + (status == "stale" ? "已过期" : "尚未确认") +
                            "：请到 设置 → 业务画像 确认英文内容后再预览");
      }
      values[field.variable] = *text;
    }
    // Variants are resolved before variables are filled in, so braces or bars inside a company or
    // product name are not taken for spintax.
    auto render = [&](std::string text) {
      text = first_variants(text);
      static const std::regex variable("\\$([a-z_]+)");
      std::string out;
      std::size_t last = 0;
      for (std::sregex_iterator it(text.begin(), text.end(), variable), end; it != end; ++it) {
        // Copies the plain text since the previous match, then the replacement; what follows the
        // final match is added at the return.
        out += text.substr(last, it->position() - last);
        auto value = values.find((*it)[1]);
        // A variable without a value stays in the text as written, dollar sign included, so a
        // misspelled name shows in the preview.
        out += value == values.end() ? it->str() : value->second;
        last = it->position() + it->length();
      }
      return out + text.substr(last);
    };
    J warnings = J::array();
    // A missing address produces a warning and does not stop the preview.
    if (state_["mail"].value("sender_address", std::string()).empty())
      warnings.push_back("未填写公司邮寄地址：面向美国收件人时，CAN-SPAM 要求商业邮件包含有效邮寄地址。");
    J out;
    out["name"] = name;
    out["subject"] = render(t["subject"]);
    out["editable_body"] = render(t["body"]);
    out["footer"] = footer();
    out["language"] = "en";
    out["product_line_id"] = line["product_line_id"];
    out["product_line_name"] = line["name"];
    out["compliance_warnings"] = warnings;
    return reply_json(out);
  }

  // --- English adaptation of the business profile ---------------------------------------------

  // The translatable fields of the current profile, in display order: key → Chinese source.
  std::vector<std::pair<std::string, std::string>> adaptation_sources() const { return sources_in(state_["business"]); }

  // Static, because read_state needs it for a state that is still being built and not yet in
  // state_.
  static std::vector<std::pair<std::string, std::string>> sources_in(const J& business) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!business.is_object()) return out;
    // An empty brand yields no entry, while the description on the next line gets one even when
    // empty and then shows as missing.
    if (std::string brand = business.value("brand_short", std::string()); !brand.empty())
      out.emplace_back("brand_short", brand);
    out.emplace_back("business_description", business.value("business_description", std::string()));
    // Advantages are keyed by position, from "advantages:0". After a reordering a key points to
    // another text, and the stored digest then reveals the old translation as stale.
    int n = 0;
    for (const auto& advantage : business["advantages"])
      out.emplace_back("advantages:" + std::to_string(n++), advantage);
    // Product lines are keyed by their id, so their translations survive a reordering.
    for (const auto& line : business["product_lines"])
      out.emplace_back("product_line:" + line["product_line_id"].get<std::string>(), line["name"]);
    return out;
  }

  J stored_entry(const std::string& key) const {
    J entry = state_["adaptation"].value(key, J::object());
    // Fills absent slots with null so that entry_view and change_entry can read them without
    // testing for presence.
    for (const char* field : {"candidate_text", "candidate_origin", "candidate_prompt_version", "confirmed_text",
                              "confirmed_origin", "confirmed_prompt_version", "confirmed_source_sha256"})
      if (!entry.contains(field)) entry[field] = nullptr;
    // An entry that was never written has revision 0, so its first change has to pass
    // --expected-revision 0.
    if (!entry.contains("candidate_revision")) entry["candidate_revision"] = 0;
    return entry;
  }

  J entry_view(const std::string& key, const std::string& source) const {
    J stored = stored_entry(key);
    std::string sha = sha256_hex(source);
    // A source of plain ASCII is used as it is and needs no translation.
    bool identity = !source.empty() && ascii_only(source);
    bool candidate = stored["candidate_text"].is_string();
    bool confirmed = stored["confirmed_text"].is_string();
    // Current means confirmed for exactly this source text.
    bool current = confirmed && stored["confirmed_source_sha256"] == sha;
    // The first match wins. A confirmed text whose source changed is "stale" on its own, but
    // "draft" once a new candidate exists; a current one with a candidate waiting is
    // "ready_with_draft".
    std::string status = identity    ? "identity"
                         : current   ? (candidate ? "ready_with_draft" : "ready")
                         : candidate ? "draft"
                         : confirmed ? "stale"
                                     : "missing";
    J out;
    out["key"] = key;
    out["status"] = status;
    out["source"] = source;
    out["source_sha256"] = sha;
    out["candidate_revision"] = stored["candidate_revision"];
    out["candidate_text"] = stored["candidate_text"];
    // A confirmed text appears in one of two slots: here while it is current, or as
    // previous_confirmed_text once its source has changed.
    out["confirmed_text"] = current ? stored["confirmed_text"] : J();
    out["previous_confirmed_text"] = confirmed && !current ? stored["confirmed_text"] : J();
    out["review_text"] = nullptr;
    out["direct_text"] = identity ? J(source) : J();
    out["candidate_origin"] = stored["candidate_origin"];
    out["confirmed_origin"] = current ? stored["confirmed_origin"] : J();
    out["candidate_prompt_version"] = stored["candidate_prompt_version"];
    out["confirmed_prompt_version"] = current ? stored["confirmed_prompt_version"] : J();
    return out;
  }

  std::optional<std::string> source_of(const std::string& key) const { return source_in(state_["business"], key); }

  static std::optional<std::string> source_in(const J& business, const std::string& key) {
    // A linear search over the list built from the profile; the copy it returns does not depend on
    // that temporary list.
    for (const auto& [k, source] : sources_in(business))
      if (k == key) return source;
    return std::nullopt;
  }

  nlohmann::json adaptation_command(const std::vector<std::string>& a) {
    if (a.size() < 3) return failure("error: mail profile-adaptation 需要子命令", 2);
    const std::string& verb = a[2];
    Parsed p = parse(a, 3, {"--field", "--expected-revision", "--text", "--snapshot-json"}, {"--json", "--all"});
    if (!p.error.empty()) return failure(p.error, 2);
    if (!state_["business"].is_object())
      return envelope("business_profile_incomplete", "profile", "尚未配置业务画像，没有可生成英文版本的内容");
    if (verb == "show") {
      J out;
      out["target_language"] = "en";
      out["entries"] = J::array();
      for (const auto& [key, source] : adaptation_sources()) out["entries"].push_back(entry_view(key, source));
      return reply_json(out);
    }
    // generate picks its fields in its own way and expects no revision, so it branches off before
    // those two options are demanded.
    if (verb == "generate") return adaptation_generate(p);
    auto field = p.value("--field");
    auto expected = p.value("--expected-revision");
    if (!field || !expected) return failure("error: --field 与 --expected-revision 必填", 2);
    auto source = source_of(*field);
    if (!source) return envelope("invalid_adaptation_file", "adaptation", "画像中没有字段 " + *field);
    // Ruled out before the lock is taken. change_entry relies on it: its last branch treats
    // whatever is left as restore.
    if (verb != "set" && verb != "confirm" && verb != "discard" && verb != "restore")
      return failure("error: unknown command \"" + verb + "\" for \"quon mail profile-adaptation\"", 2);
    // Carries the refusal out of the change, which has no return value of its own. Returning early
    // there leaves the entry as it was.
    std::optional<nlohmann::json> refused;
    // The revision is checked under the lock, against what a concurrent generation may have written.
    update([&](J& s) {
      J stored = stored_entry(*field);
      long revision = stored["candidate_revision"].get<long>();
      // Compared as text, which avoids converting the argument: revision 3 matches "3" but not
      // "03".
      if (std::to_string(revision) != *expected) {
        refused = envelope("stale", "adaptation",
                           "英文候选已被其他操作更新（candidate_revision 期望 " + *expected + "，当前 " +
                               std::to_string(revision) + "），请刷新后重试。");
        return;
      }
      refused = change_entry(verb, stored, p, *source);
      if (refused) return;
      // Raising the revision on success makes a second writer fail. If two runs both expect 4, the
      // first leaves 5 behind and the second is refused as stale.
      stored["candidate_revision"] = revision + 1;
      s["adaptation"][*field] = stored;
    });
    if (refused) return *refused;
    // state_ was replaced inside update, so this view shows the change just made.
    return reply_json(entry_view(*field, *source));
  }

  // One change of a stored entry's slots, or the refusal to make it.
  std::optional<nlohmann::json> change_entry(const std::string& verb, J& stored, const Parsed& p,
                                             const std::string& source) const {
    auto clear_candidate = [&] {
      // Text, origin and prompt version describe one candidate and are cleared together.
      stored["candidate_text"] = stored["candidate_origin"] = stored["candidate_prompt_version"] = nullptr;
    };
    if (verb == "set") {
      std::string text = p.value("--text").value_or("");
      if (text.find_first_not_of(" \t\n") == std::string::npos)
        return envelope("invalid_input", "adaptation", "英文候选不能为空");
      if (!latin_text(text)) return envelope("language_violation", "profile", "英文版本含非拉丁字符，请改为英文");
      stored["candidate_text"] = text;
      stored["candidate_origin"] = "manual";
      // A text typed by hand comes from no prompt.
      stored["candidate_prompt_version"] = nullptr;
    } else if (verb == "confirm") {
      if (!stored["candidate_text"].is_string()) return envelope("unconfirmed", "adaptation", "没有可确认的英文候选");
      stored["confirmed_text"] = stored["candidate_text"];
      stored["confirmed_origin"] = stored["candidate_origin"];
      stored["confirmed_prompt_version"] = stored["candidate_prompt_version"];
      // Ties the confirmation to the source as it stood when the command looked it up.
      stored["confirmed_source_sha256"] = sha256_hex(source);
      // Comes last, because the lines above copy from the candidate slots. After it the entry
      // reads "ready" and not "ready_with_draft".
      clear_candidate();
    } else if (verb == "discard") {
      if (!stored["candidate_text"].is_string()) return envelope("unconfirmed", "adaptation", "没有可丢弃的英文草稿");
      clear_candidate();
    } else {
      // A missing option becomes an empty text, which does not parse and is refused on the next
      // line.
      J snapshot = J::parse(p.value("--snapshot-json").value_or(""), nullptr, false);
      if (!snapshot.is_object() || !snapshot.contains("candidate"))
        return envelope("invalid_input", "adaptation", "--snapshot-json 不是合法的快照");
      const J& candidate = snapshot["candidate"];
      // A snapshot whose candidate is null records that there was no draft, so restoring it clears
      // the slots. The confirmed slots are left alone in both cases.
      if (candidate.is_object()) {
        stored["candidate_text"] = candidate.value("target_text", J());
        stored["candidate_origin"] = candidate.value("origin", J());
        stored["candidate_prompt_version"] = candidate.value("prompt_version", J());
      } else {
        clear_candidate();
      }
    }
    return std::nullopt;
  }

  std::string translate(const std::string& key, const std::string& source) const {
    const J& translations = seed_["translations"];
    // Looked up by source text, not by key. The fallback names the key, so a scenario without
    // translations still gets distinct, predictable drafts.
    if (translations.contains(source)) return translations[source];
    return "English draft for " + key;
  }

  nlohmann::json adaptation_generate(const Parsed& p) {
    // Generation uses the local model settings, so the platform side is not consulted.
    if (!state_["llm"]["local"].is_object())
      return envelope("llm_unconfigured", "llm", "未配置 LLM：无法生成英文版本。请先运行 `quon config set llm`。");
    std::vector<std::pair<std::string, std::string>> chosen;
    auto sources = adaptation_sources();
    for (const auto& [key, source] : sources) {
      // --all leaves out sources that are already plain ASCII. The extra test is needed for empty
      // ones, which would pass as ASCII but have no usable text.
      bool wanted = p.has("--all") ? !ascii_only(source) || source.empty() : false;
      // A field named explicitly is taken even when its source is ASCII. With --all and --field
      // together, a key still enters the list once.
      for (const auto& field : p.all("--field")) wanted = wanted || field == key;
      if (wanted) chosen.emplace_back(key, source);
    }
    // One unknown field refuses the whole request before anything is written.
    for (const auto& field : p.all("--field"))
      if (!source_of(field)) return envelope("invalid_adaptation_file", "adaptation", "画像中没有字段 " + field);
    if (knob("translationFails"))
      return envelope("translation_failed", "llm", "模型返回的英文版本无法解析（invalid_output），请稍后重试。");
    // Filled while the candidates are written, so the answer lists what was really stored.
    J generated = J::array();
    auto write_candidates = [&] {
      update([&](J& s) {
        for (const auto& [key, source] : chosen) {
          // Starts from the entry in the reloaded state, so the confirmed slots survive and remain
          // in use until the new candidate is confirmed.
          J stored = s["adaptation"].value(key, J::object());
          stored["candidate_text"] = translate(key, source);
          stored["candidate_origin"] = "generated";
          stored["candidate_prompt_version"] = kPromptVersion;
          // Raises the revision as the manual changes do, so an edit based on the older candidate
          // is refused afterwards.
          stored["candidate_revision"] = stored.value("candidate_revision", 0L) + 1;
          s["adaptation"][key] = stored;
          generated.push_back(key);
        }
      });
    };
    // The model takes its time: a run canceled meanwhile has written nothing, unless the scenario
    // has it write first and then linger (the candidates landed just before the cancel).
    bool write_first = knob("generateWritesFirst");
    if (write_first) write_candidates();
    // The wait happens outside update, so other runs can take the lock and change settings
    // meanwhile. Without the knob it lasts 1200 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(seed_.value("generateDelayMs", 1200)));
    if (!write_first) write_candidates();
    J out;
    out["generated"] = generated;
    return reply_json(out);
  }
};

}  // namespace

std::optional<nlohmann::json> settings_rule(const nlohmann::json& scenario, const std::vector<std::string>& args,
                                            const World& world) {
  // Without a settings object the scenario leaves these commands to others, and no state file is
  // created.
  if (!scenario.contains("settings") || !scenario["settings"].is_object()) return std::nullopt;
  // libsodium returns 0 on the first call and 1 when it is already initialized; just a negative
  // result means failure.
  if (sodium_init() < 0) return reply("", 1, "quon: 随机数源不可用\n");
  try {
    // The temporary object lives until run has returned, and the answer holds its own copy of the
    // data.
    return Settings(scenario, world).run(args);
  } catch (const std::exception& e) {
    // Wrongly typed values in the scenario or in an argument, and files that cannot be written,
    // end as a failing run instead of stopping the process.
    return reply("", 1, std::string("quon: ") + e.what() + "\n");
  }
}

}  // namespace fake_cli
