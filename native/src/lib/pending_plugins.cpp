/*
 * Supplies the updater and secure storage plugins as objects that carry a name but reject each
 * call, so a caller gets a readable error text.
 */
#include "lib/pending_plugins.hpp"

#include "lib/app_context.hpp"

namespace quon::lib {

namespace {

class UnavailablePlugin : public framework::Plugin {
 public:
  UnavailablePlugin(std::string_view name, std::string_view what) : name_(name), what_(what) {}
  std::string_view name() const override { return name_; }
  bool invoke(framework::App&, std::string_view, framework::Invocation& call) override {
    // Any command gets the same answer, for example "the updater is not available in this build".
    call.responder.reject_text(std::string(what_) + " is not available in this build");
    return true;
  }

 private:
  // Views, not copies: the text given to the constructor must outlive the plugin, as string
  // literals do.
  std::string_view name_;
  std::string_view what_;
};

}  // namespace

std::unique_ptr<framework::Plugin> updater_plugin() {
  return std::make_unique<UnavailablePlugin>("updater", "the updater");
}

std::unique_ptr<framework::Plugin> secure_storage_plugin(const std::filesystem::path&) {
  return std::make_unique<UnavailablePlugin>(kSecureStoragePlugin, "the secure storage");
}

}  // namespace quon::lib
