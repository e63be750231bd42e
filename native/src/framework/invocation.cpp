/*
 * Delivers at most one answer per invocation through state that all copies of a responder share:
 * an atomic flag picks the first answer, and the state's destructor sends an error if none was
 * given.
 */
#include "framework/invocation.hpp"

namespace quon::framework {

namespace {

constexpr std::string_view kAnswerTooLarge = "应答超过 40 MiB 上限，未交给页面";

}  // namespace

struct Responder::State {
  Sink sink;
  std::atomic<bool> answered{false};

  ~State() {
    if (!answered.exchange(true) && sink) {
      sink(Answer{false, json::dump_compact(json::Json("command ended without an answer"))});
    }
  }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::send(Answer answer) const {
  // exchange sets the flag and returns its old value in one step, so of two racing threads just
  // one goes on.
  if (state_->answered.exchange(true)) return;
  if (answer.json.size() > kMaxAnswerBytes) {
    answer = Answer{false, json::dump_compact(json::Json(std::string(kAnswerTooLarge)))};
  }
  if (state_->sink) state_->sink(std::move(answer));
}

void Responder::reject_text(std::string_view message) const {
  reject_json(json::dump_compact(json::Json(std::string(message))));
}

bool Responder::answered() const { return state_->answered.load(); }

}  // namespace quon::framework
