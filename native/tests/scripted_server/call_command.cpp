#include "call_command.hpp"

#include <chrono>
#include <future>
#include <stdexcept>

#include "framework/invocation.hpp"
#include "lib/app_handle_factory.hpp"
#include "lib/command_router.hpp"

namespace quon::testing {

namespace {

const std::shared_ptr<framework::Runtime>& shared_runtime() {
  static auto runtime = std::make_shared<framework::Runtime>();
  return runtime;
}

}  // namespace

CommandAnswer call_command(const std::string& name, json::Json args,
                           std::map<std::string, std::string, std::less<>> env) {
  env.emplace("HOME", "/nonexistent-test-home");
  auto app = lib::make_app_handle(framework::Environment::fixed(std::move(env)), shared_runtime(), nullptr);
  auto answered = std::make_shared<std::promise<framework::Answer>>();
  auto future = answered->get_future();
  framework::Invocation invocation{
      name, std::move(args), app, "main",
      framework::Responder([answered](framework::Answer a) { answered->set_value(std::move(a)); })};
  if (!lib::command_router(invocation)) throw std::runtime_error("no command " + name);
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    throw std::runtime_error("command " + name + " did not answer");
  }
  auto answer = future.get();
  return CommandAnswer{answer.ok, answer.json, json::Json::parse(answer.json)};
}

bool settle_commands(std::chrono::milliseconds limit) { return shared_runtime()->wait_idle(limit); }

}  // namespace quon::testing
