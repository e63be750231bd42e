#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "framework/app_handle.hpp"
#include "json/json_value.hpp"

namespace quon::framework {

// The page's argument payload: a JSON object keyed by argument name, or raw bytes.
using InvokeBody = std::variant<json::Json, std::vector<std::uint8_t>>;

// The largest answer that crosses to the page. Every command keeps its own answers below it (a
// command-line run's two outputs of 16 MiB each, a data-service answer of 16 MiB); one that
// would not is refused here instead of being copied into the page's process.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{40} << 20;

// One answer to the page: success or error, each a JSON text.
struct Answer {
  bool ok = true;
  std::string json;
};

// The one-shot channel through which an invocation is answered. Copies share the channel;
// only the first answer goes out, and one over kMaxAnswerBytes goes out as an error that says so.
// If every copy is dropped unanswered, the page still gets an error.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;

  explicit Responder(Sink sink);

  void resolve_json(std::string json_text) const { send(Answer{true, std::move(json_text)}); }
  void reject_json(std::string json_text) const { send(Answer{false, std::move(json_text)}); }
  // Rejects with a plain error text (sent as a JSON string).
  void reject_text(std::string_view message) const;
  bool answered() const;

 private:
  struct State;
  void send(Answer answer) const;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  InvokeBody body;
  AppHandle app;
  std::string window_label;
  Responder responder;
};

}  // namespace quon::framework
