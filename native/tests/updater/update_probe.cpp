// A stand-in for the desktop program in the restart test: it logs its start, and updates itself
// the way the program does (check, download, install, relaunch) when a newer release is offered.
//   update-probe LOG_FILE PUBKEY_SETTING

#include <fstream>
#include <iostream>

#include "framework/environment.hpp"
#include "framework/relaunch.hpp"
#include "updater/update_signature.hpp"
#include "updater/updater.hpp"
#include "updater/updater_settings.hpp"

using namespace quon::updater;
using quon::framework::launch_info_of_this_process;
using quon::framework::relaunch;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto launch = launch_info_of_this_process();
  std::ofstream log(argv[1], std::ios::app);
  auto say = [&](const std::string& line) { log << line << std::endl; };
  say(std::string("started ") + QUON_PROBE_VERSION);
  if (!launch) return say("error: " + launch.error()), 1;

  auto endpoints = effective_endpoints(app_updater_settings(), quon::framework::Environment::process(), true);
  if (!endpoints) return say("error: " + endpoints.error()), 1;
  auto verify = signature_check_for(argv[2]);
  if (!verify) return say("error: " + verify.error()), 1;
  UpdaterContext context{*endpoints,        true, *verify, QUON_PROBE_VERSION, std::string(current_platform_key()),
                         launch->executable};

  auto offer = check_for_update(context);
  if (!offer) return say("error: " + offer.error()), 1;
  if (!offer->has_value()) return say("up to date"), 0;
  auto bytes = download_update(context, **offer, nullptr);
  if (!bytes) return say("error: " + bytes.error()), 1;
  if (auto installed = install_update(context, *bytes); !installed) return say("error: " + installed.error()), 1;
  if (auto restarted = relaunch(*launch); !restarted) return say("error: " + restarted.error()), 1;
  say("relaunched");
  return 0;
}
