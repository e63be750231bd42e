/*
 * Answers commands by reading and writing real files, and returns the result in the shape of a
 * scenario rule. builtin_rule picks a handler from the leading words and from which sections the
 * scenario holds, and turns a thrown standard exception into exit code 1. The version in force
 * ties the handlers together: upgrade_all writes it to world.state_file, current_version prefers
 * that file to the scenario, and serve_start and upgrade_check report what it yields. An upgrade
 * refreshes serve.json if it is there; a later serve start picks the new version up from the state
 * file.
 */
#include "builtins.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fake_cli {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr const char* kDefaultVersion = "1.4.0";
constexpr const char* kDefaultMinClientVersion = "0.5.0";

json answer(std::string out, int exit_code = 0, std::string err = {}) {
  return json{{"stdout", std::move(out)}, {"stderr", std::move(err)}, {"exitCode", exit_code}};
}

// Gives nullopt when the file cannot be opened, and an empty string for an empty file, so callers
// can tell the two apart.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Readers of these files may run at any moment (the desktop program polls serve.json), so a
// file is replaced whole by a rename, never seen half-written.
void write_replacing(const fs::path& path, const std::string& text) {
  // Lets the first write succeed in a home folder that does not exist yet; existing folders stay
  // as they are.
  fs::create_directories(path.parent_path());
  // The temporary file sits beside its target, which keeps the rename within one directory.
  fs::path temporary = path;
  temporary += ".fake-tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // The flush brings a failed write to light before the rename, so the old file stays in place
    // when the new text could not be stored.
    if (!out.flush()) throw fs::filesystem_error("cannot write", temporary, std::make_error_code(std::errc::io_error));
  }
  // The inner block has closed the stream by now, so the complete file takes the old one's place.
  fs::rename(temporary, path);
}

// The state file wins over the scenario: with {"version":"1.5.0"} on disk and "1.4.0" in the
// scenario the result is 1.5.0. Parsing without exceptions lets a broken or oddly typed state file
// fall through to the scenario.
std::string current_version(const json& scenario, const World& world) {
  if (auto state = read_text(world.state_file)) {
    json parsed = json::parse(*state, nullptr, false);
    if (parsed.is_object() && parsed.contains("version") && parsed["version"].is_string()) {
      return parsed["version"].get<std::string>();
    }
  }
  return scenario.value("version", std::string(kDefaultVersion));
}

// Returns the word after the first occurrence of the flag, whatever that word looks like. A flag
// that ends the list counts as having no value.
std::optional<std::string> flag_value(const std::vector<std::string>& args, const std::string& flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  return *std::next(it);
}

bool has_flag(const std::vector<std::string>& args, const std::string& flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

json serve_start(const json& scenario, const std::vector<std::string>& args, const World& world) {
  const json& serve = scenario.at("serve");
  // --lan overrides a bindHost set in the scenario.
  std::string bind_host = has_flag(args, "--lan") ? "0.0.0.0" : serve.value("bindHost", std::string("127.0.0.1"));
  int data_port = serve.value("dataPort", 9719);
  // main has the contract check the port first, so the text is plain digits from 1 to 65535 and
  // fits an int.
  if (auto port = flag_value(args, "--port")) data_port = std::stoi(*port);
  int korvel_port = serve.value("korvelPort", 9119);
  // The ordered type writes the keys to serve.json in the order they are set here.
  ordered_json state;
  state["token"] = serve.value("token", std::string("serve-token"));
  state["bindHost"] = bind_host;
  state["korvelPort"] = korvel_port;
  state["dataPort"] = data_port;
  state["quonBin"] = world.self.string();
  state["installForm"] = "release";
  state["installRoot"] = world.self.parent_path().string();
  state["cliVersion"] = current_version(scenario, world);
  state["minClientVersion"] = serve.value("minClientVersion", std::string(kDefaultMinClientVersion));
  write_replacing(world.home / "serve.json", state.dump(2) + "\n");
  std::string host = bind_host == "0.0.0.0" ? "127.0.0.1" : bind_host;
  return answer("quon serve 已启动：gateway http://" + host + ":" + std::to_string(korvel_port) + "，数据服务 http://" +
                host + ":" + std::to_string(data_port) + "\n");
}

json upgrade_check(const json& scenario, const std::vector<std::string>& args, const World& world) {
  auto desktop = flag_value(args, "--desktop-version");
  if (!desktop || !has_flag(args, "--json")) {
    return answer("", 2, "quon upgrade --check: --json 与 --desktop-version 必填\n");
  }
  const json& upgrade = scenario.at("upgrade");
  UpgradeFacts facts;
  facts.current_version = current_version(scenario, world);
  // The mere presence of the state file marks an upgrade as done; upgrade_report then drops a
  // configured mismatch and reports no update.
  facts.upgraded = fs::exists(world.state_file);
  // With no availableVersion the current version stands in, so the report finds no update by
  // default.
  facts.available_version = upgrade.value("availableVersion", facts.current_version);
  // The lowest supported client is looked up in the upgrade section, then in the serve section,
  // then taken from the constant.
  facts.min_client_version = upgrade.value(
      "minClientVersion", scenario.contains("serve")
                              ? scenario["serve"].value("minClientVersion", std::string(kDefaultMinClientVersion))
                              : std::string(kDefaultMinClientVersion));
  facts.desktop_version = *desktop;
  // Stays empty when the flag is absent, and upgrade_report then leaves out the cross_machine
  // verdict.
  facts.remote_min_client_version = flag_value(args, "--min-client-version");
  return answer(upgrade_report(upgrade, facts).dump() + "\n");
}

json upgrade_all(const json& scenario, const World& world) {
  const json& upgrade = scenario.at("upgrade");
  std::string current = current_version(scenario, world);
  std::string available = upgrade.value("availableVersion", current);
  // A scenario can ask for a mismatch although the versions are equal. With both at 1.4.0,
  // sameMachineOk false and no state file, the first run still upgrades; the second finds the
  // state file and says there is nothing to do.
  bool aligned = upgrade.value("sameMachineOk", true) || fs::exists(world.state_file);
  if (compare_versions(available, current) <= 0 && aligned) {
    return answer("平台组件已是最新（v" + current + "），无需升级\n");
  }
  // From here on current_version returns this version, in this run and in later ones.
  write_replacing(world.state_file, json{{"version", available}}.dump() + "\n");
  // The restarted services publish the new version.
  if (auto text = read_text(world.home / "serve.json")) {
    // Parsed as ordered JSON so that the rewrite keeps the key order. Text that is not a JSON
    // object is left untouched.
    ordered_json state = ordered_json::parse(*text, nullptr, false);
    if (state.is_object()) {
      state["cliVersion"] = available;
      write_replacing(world.home / "serve.json", state.dump(2) + "\n");
    }
  }
  return answer("平台组件已升级到 v" + available + "（命令行工具与两个本机服务已重启）\n");
}

}  // namespace

int compare_versions(const std::string& a, const std::string& b) {
  auto numbers = [](const std::string& version) {
    std::vector<long> parts;
    // Cuts at the first "-" or "+", so 1.4.0-rc1 compares equal to 1.4.0. With neither sign
    // present the whole text is kept.
    std::string core = version.substr(0, version.find_first_of("-+"));
    std::stringstream in(core);
    for (std::string part; std::getline(in, part, '.');) {
      try {
        parts.push_back(std::stol(part));
      } catch (...) {
        // A part that does not start with a number, or is too large for a long, counts as 0
        // instead of ending the comparison.
        parts.push_back(0);
      }
    }
    // Pads or cuts to three numbers, so 1.4 equals 1.4.0 and a fourth number has no influence.
    parts.resize(3, 0);
    return parts;
  };
  auto left = numbers(a);
  auto right = numbers(b);
  // Vectors compare element by element as numbers: 1.10.0 against 1.9.3 is decided by 10 > 9 and
  // gives 1, where a text comparison would give the opposite.
  if (left < right) return -1;
  return left == right ? 0 : 1;
}

// The same_machine verdict is part of each report, while cross_machine is added when the caller
// supplied a remote minimum. It touches no files; what was found on disk arrives in facts.
nlohmann::json upgrade_report(const nlohmann::json& upgrade, const UpgradeFacts& facts) {
  // A configured mismatch lasts until an upgrade has aligned the versions.
  bool same_ok = upgrade.value("sameMachineOk", true) || facts.upgraded;
  json same = same_ok ? json{{"ok", true},
                             {"kind", "aligned"},
                             {"detail", "本机 quon 命令行工具 v" + facts.current_version + " 与桌面端 v" +
                                            facts.desktop_version + " 版本匹配"},
                             {"guidance", ""}}
                      : json{{"ok", false},
                             {"kind", "cli_desktop_mismatch"},
                             {"detail", "本机 quon 命令行工具 v" + facts.current_version + " 与桌面端 v" +
                                            facts.desktop_version + " 版本不一致"},
                             {"guidance", "在「关于」里点击「一键升齐」，把命令行工具与本机服务升到 v" +
                                              facts.available_version + "。"}};
  json verdict = {{"same_machine", same}};
  if (facts.remote_min_client_version) {
    const std::string& floor = *facts.remote_min_client_version;
    // A crossMachineOk in the scenario overrides the comparison. Without it, desktop 0.4.9 against
    // a floor of 0.5.0 compares as -1 and gives client_too_old, while equal versions pass.
    bool cross_ok = upgrade.value("crossMachineOk", compare_versions(facts.desktop_version, floor) >= 0);
    verdict["cross_machine"] =
        cross_ok ? json{{"ok", true},
                        {"kind", "client_supported"},
                        {"detail", "桌面端 v" + facts.desktop_version + " 满足主控机要求的最低版本 v" + floor},
                        {"guidance", ""}}
                 : json{{"ok", false},
                        {"kind", "client_too_old"},
                        {"detail", "桌面端 v" + facts.desktop_version + " 低于主控机要求的最低版本 v" + floor},
                        {"guidance", "请升级桌面端应用。"}};
  }
  // A finished upgrade beats even a scenario that sets updateAvailable to true. Otherwise the
  // default is whether the two version texts differ.
  bool update_available =
      !facts.upgraded && upgrade.value("updateAvailable", facts.available_version != facts.current_version);
  json report = {{"current_version", facts.current_version},
                 {"available_version", facts.available_version},
                 {"min_client_version", facts.min_client_version},
                 {"update_available", update_available},
                 {"version_verdict", verdict}};
  // Optional in the report: absent rather than null when the scenario gives none.
  if (upgrade.contains("notes")) report["notes"] = upgrade["notes"];
  return report;
}

std::optional<nlohmann::json> builtin_rule(const nlohmann::json& scenario, const std::vector<std::string>& args,
                                           const World& world) {
  // A section of another type than object is treated as absent, so its commands fall through to
  // nullopt.
  const bool serve = scenario.contains("serve") && scenario["serve"].is_object();
  const bool upgrade = scenario.contains("upgrade") && scenario["upgrade"].is_object();
  try {
    // Exactly one word may follow `profile use` here; a longer list, such as one with --force, is
    // not answered by this branch.
    if (serve && args.size() == 3 && args[0] == "profile" && args[1] == "use") {
      write_replacing(world.home / "active_profile", args[2] + "\n");
      return answer("已切换到 profile " + args[2] + "\n");
    }
    if (serve && args.size() >= 2 && args[0] == "serve" && args[1] == "start")
      return serve_start(scenario, args, world);
    if (serve && args.size() >= 2 && args[0] == "serve" && args[1] == "uninstall") {
      // Removing a file that does not exist is no error, so a second uninstall gives the same
      // answer. The state file is kept, and with it the upgraded version.
      fs::remove(world.home / "serve.json");
      return answer("已卸载本机服务（开机自启已移除）\n");
    }
    if (upgrade && args.size() >= 2 && args[0] == "upgrade" && args[1] == "--check") {
      return upgrade_check(scenario, args, world);
    }
    if (upgrade && args.size() == 2 && args[0] == "upgrade" && args[1] == "--all") return upgrade_all(scenario, world);
  } catch (const std::exception& e) {
    // File, JSON and number conversion errors thrown by the handlers become an ordinary failing
    // run with the message on standard error.
    return answer("", 1, std::string("quon: ") + e.what() + "\n");
  }
  return std::nullopt;
}

}  // namespace fake_cli
