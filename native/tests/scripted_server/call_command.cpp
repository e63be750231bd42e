/*
 * Runs one named command through the application router and hands back its answer, parsed, with
 * the thread that gave it. call_command blocks the calling thread until the answer arrives, while
 * call_command_on_loop keeps turning a GLib main context, for commands that need the caller's loop
 * to run. Both start commands on one shared runtime, which settle_commands can then wait on. An
 * unknown command or a missing answer is thrown as a runtime_error.
 */
#include "call_command.hpp"

#include <glib.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "app/app_handle_factory.hpp"
#include "app/command_router.hpp"
#include "framework/invocation.hpp"

namespace quon::testing {

namespace {

// Built on first use and kept between calls, so work left over from earlier commands can still be
// waited for.
const std::shared_ptr<framework::Runtime>& shared_runtime() {
  static auto runtime = std::make_shared<framework::Runtime>();
  return runtime;
}

// Starts the command; `answered` runs on whichever thread answers.
void start_command(const std::string& name, json::Json args, std::map<std::string, std::string, std::less<>> env,
                   std::function<void(framework::Answer)> answered) {
  // emplace leaves an existing key alone, so a HOME given by the caller wins over this
  // placeholder.
  env.emplace("HOME", "/nonexistent-test-home");
  auto app = app::make_app_handle(framework::Environment::fixed(std::move(env)), shared_runtime(), nullptr);
  framework::Invocation invocation{name, std::move(args), app, "main", framework::Responder(std::move(answered))};
  if (!app::command_router(invocation)) throw std::runtime_error("no command " + name);
}

struct Answered {
  framework::Answer answer;
  std::thread::id thread;
};

CommandAnswer answer_of(const Answered& answered) {
  return CommandAnswer{answered.answer.ok, answered.answer.json, json::Json::parse(answered.answer.json),
                       answered.thread};
}

}  // namespace

CommandAnswer call_command(const std::string& name, json::Json args,
                           std::map<std::string, std::string, std::less<>> env) {
  // Shared with the callback, which may still fire after the wait below has given up and thrown.
  auto answered = std::make_shared<std::promise<Answered>>();
  auto future = answered->get_future();
  start_command(name, std::move(args), std::move(env), [answered](framework::Answer a) {
    answered->set_value(Answered{std::move(a), std::this_thread::get_id()});
  });
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    throw std::runtime_error("command " + name + " did not answer");
  }
  return answer_of(future.get());
}

CommandAnswer call_command_on_loop(const std::string& name, json::Json args,
                                   std::map<std::string, std::string, std::less<>> env) {
  // Comes first so that its context is already the thread default when the command starts.
  LoopScope loop;
  auto answer = std::make_shared<std::optional<Answered>>();
  auto mutex = std::make_shared<std::mutex>();
  // The lock is released before the wake-up, so the woken loop can take it at once to check for
  // the answer.
  start_command(name, std::move(args), std::move(env), [answer, mutex, wake = loop.waker()](framework::Answer a) {
    {
      std::lock_guard lock(*mutex);
      *answer = Answered{std::move(a), std::this_thread::get_id()};
    }
    wake();
  });
  const bool answered = loop.run_until([&] {
    std::lock_guard lock(*mutex);
    return answer->has_value();
  });
  if (!answered) throw std::runtime_error("command " + name + " did not answer");
  return answer_of(**answer);
}

LoopScope::LoopScope() {
  // One context per thread, reused by later scopes on that thread.
  static thread_local GMainContext* const context = g_main_context_new();
  context_ = context;
  g_main_context_push_thread_default(context_);
  g_main_context_acquire(context_);
}

LoopScope::~LoopScope() {
  g_main_context_release(context_);
  g_main_context_pop_thread_default(context_);
}

bool LoopScope::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A timer bounds each wait, so a missed wake-up costs a turn, not the test.
  GSource* tick = g_timeout_source_new(50);
  g_source_set_callback(
      tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, context_);
  // The condition is tested before the clock, so an answer that arrives during the last turn still
  // counts.
  bool reached = false;
  while (!(reached = done()) && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context_, TRUE);
  g_source_destroy(tick);
  g_source_unref(tick);
  return reached;
}

std::function<void()> LoopScope::waker() const {
  // Holds its own reference, so the returned function can be called from another thread after the
  // scope has ended.
  std::shared_ptr<GMainContext> context(g_main_context_ref(context_), &g_main_context_unref);
  return [context] { g_main_context_wakeup(context.get()); };
}

bool settle_commands(std::chrono::milliseconds limit) { return shared_runtime()->wait_idle(limit); }

}  // namespace quon::testing
