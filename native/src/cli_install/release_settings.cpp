/*
 * Holds one process-wide copy of the release settings, starting from the shipped values. Reading
 * copies and replacing happen under one mutex, so a reader never sees a new location with an old
 * key.
 */
#include "cli_install/release_settings.hpp"

#include <mutex>

#include "cli_install/shipped_release.hpp"

namespace quon::cli_install {

namespace {

struct Slot {
  std::mutex mutex;
  ReleaseSettings settings = shipped_release_settings();
};

Slot& slot() {
  static Slot instance;
  return instance;
}

}  // namespace

ReleaseSettings shipped_release_settings() { return {shipped::kBaseUrl, shipped::kPublicKey}; }

ReleaseSettings release_settings() {
  std::lock_guard lock(slot().mutex);
  return slot().settings;
}

void use_release_settings(ReleaseSettings settings) {
  std::lock_guard lock(slot().mutex);
  slot().settings = std::move(settings);
}

}  // namespace quon::cli_install
