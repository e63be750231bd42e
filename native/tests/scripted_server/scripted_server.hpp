#pragma once

// A loopback HTTP/1.1 server for tests, driven by a script per request: it can answer in
// slices cut at any byte, pause, hold a connection open, close or reset it mid-answer, and it
// records every request it reads (with the connection that carried it).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/recorded_request.hpp"

namespace quon::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A whole HTTP/1.1 answer with a Content-Length (unless the headers give one or a
// Transfer-Encoding themselves).
std::string http_response(int status, std::string_view body = {}, const HeaderList& headers = {});

class Script {
 public:
  enum class Kind { write, pause, hold, close, reset };
  struct Step {
    Kind kind;
    std::string bytes;
    std::chrono::milliseconds delay{0};
  };

  Script& write(std::string bytes);
  // The bytes in slices cut at the given offsets, with a pause between slices.
  Script& write_split(std::string_view bytes, const std::vector<std::size_t>& cuts,
                      std::chrono::milliseconds gap = std::chrono::milliseconds(5));
  Script& pause(std::chrono::milliseconds delay);
  // Waits until the server stops: a peer that never answers.
  Script& hold();
  Script& close();
  // Closes with a TCP reset.
  Script& reset();

  const std::vector<Step>& steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

// The usual script: one complete answer, the connection kept open for the next request.
Script respond(int status, std::string_view body = {}, const HeaderList& headers = {});
// A redirect to the location with an empty body.
Script redirect(int status, std::string_view location);

class ScriptedServer {
 public:
  using Handler = std::function<Script(const RecordedRequest&)>;

  explicit ScriptedServer(Handler handler = {});
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  void set_handler(Handler handler);
  int port() const;
  // "http://127.0.0.1:PORT"
  std::string url() const;
  std::vector<RecordedRequest> requests() const;
  int connections() const;
  // Forgets recorded requests.
  void clear();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A loopback URL where nothing listens any more.
std::string closed_url();

}  // namespace quon::testing
