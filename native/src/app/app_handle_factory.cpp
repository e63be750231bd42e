/*
 * Builds the application handle from the identity constants and the caller's environment, runtime
 * and event sink, gathered into one shared Parts object.
 */
#include "app/app_handle_factory.hpp"

#include "app/app_identity.hpp"

namespace quon::app {

framework::AppHandle make_app_handle(framework::Environment env, std::shared_ptr<framework::Runtime> runtime,
                                     std::shared_ptr<framework::EventSink> events) {
  // Resolve the paths first: the next statement moves env away.
  auto paths = framework::PathResolver::from_environment(std::string(kAppIdentifier), env);
  auto parts = std::make_shared<framework::AppHandle::Parts>(framework::AppHandle::Parts{
      framework::AppInfo{std::string(kProductName), std::string(kAppVersion), std::string(kAppIdentifier)},
      std::move(env), std::move(paths), std::move(runtime), std::move(events)});
  return framework::AppHandle(std::move(parts));
}

}  // namespace quon::app
