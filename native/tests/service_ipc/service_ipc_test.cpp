// Every service command answers through the quon-ipc door, in its own process, against a
// scripted data service and gateway.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "json/json_value.hpp"
#include "scripted_server.hpp"

namespace {

using quon::json::Json;
using quon::testing::RecordedRequest;
using quon::testing::respond;
using quon::testing::ScriptedServer;

struct IpcResult {
  // Stays -1 when no exit code was obtained, as when the pipe fails or a signal ended the program;
  // 127 means the program could not be executed.
  int exit_code = -1;
  // Standard output with its trailing newlines removed.
  std::string out;
};

// Runs the program with the command name and the arguments' JSON text as its two arguments, and
// collects what it prints. Standard error is left alone, so its messages appear in the test's own
// output.
IpcResult run_ipc(const std::string& command, const Json& args) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  // Built before the fork, so the child does nothing but system calls between fork and exec.
  std::string json = args.dump();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::execl(QUON_IPC_PATH, "quon-ipc", command.c_str(), json.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its write end by now; while it held one, the read loop would never see
  // the end of the output.
  IpcResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  // Waiting comes after reading: a child that prints more than the pipe holds blocks until someone
  // reads, and would never exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  while (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
  return result;
}

// Plays the data service and the gateway at once. Routes matched by prefix accept a query string
// or further path; those matched whole answer 404 when anything is appended, so a command that
// builds a wrong address fails its case.
quon::testing::Script route(const RecordedRequest& r) {
  const std::string& t = r.target;
  if (t.starts_with("/api/v1/workspace/")) return respond(200, R"({"type":"task_board","data":[]})");
  // Echoes the method, which lets one route show that the get, post, put and patch commands each
  // send their own verb.
  if (t == "/api/v1/raw") return respond(200, R"({"method":")" + r.method + R"("})");
  if (t.starts_with("/api/data/cron_executions")) return respond(200, R"({"executions":[]})");
  if (t == "/api/auth/login") return respond(200, R"({"token":"dt","expires_at":"2030"})");
  if (t == "/health") return respond(200, R"({"status":"ok","version":"1"})");
  // The body "[GET]" is not valid JSON, so the expected output "\"[GET]\"" shows that these
  // commands hand the answer's text on as a string without parsing it.
  if (t.starts_with("/api/sessions") || t == "/api/cron/jobs") return respond(200, "[" + r.method + "]");
  if (t == "/api/auth/providers") return respond(200, R"({"providers":[{"name":"pw","supports_password":true}]})");
  // The token exists only in the cookie: the expected {"token":"gt"} has to be taken from the
  // Set-Cookie header, up to the semicolon.
  if (t == "/auth/password-login") return respond(200, "", {{"Set-Cookie", "korvel_session_at=gt; Path=/"}});
  if (t == "/api/auth/ws-ticket") return respond(200, R"({"ticket":"wt"})");
  if (t == "/api/status") return respond(200, R"({"auth_required":false})");
  return respond(404);
}

TEST(ServiceCommandsThroughIpc, EveryCommandAnswers) {
  ScriptedServer server(route);
  const std::string ds = server.url();
  const Json gw{{"gatewayUrl", ds}, {"sessionToken", "s"}, {"mode", "gated"}};
  // `base` is a copy, so `gw` stays unchanged for the later cases; a key present in both takes its
  // value from `more`.
  auto with = [](Json base, const Json& more) {
    for (const auto& [k, v] : more.items()) base[k] = v;
    return base;
  };
  // `out` is compared as text, so key order, spacing and explicit nulls are part of what each case
  // fixes.
  struct Case {
    std::string command;
    Json args;
    int exit_code;
    std::string out;
  };
  // Some answers are reshaped: the task board route sends only type and data, and the command adds
  // generated_at, stale and stale_since. Raw answers come back as one JSON string, hence the
  // escaped quotes. The refused task_leads call exits with 1 and still prints its error object on
  // standard output. The payloads 1, null and {} cover a number, a null and an empty object.
  const std::vector<Case> cases{
      {"fetch_data_view",
       {{"dataServiceUrl", ds}, {"viewType", "task_board"}},
       0,
       R"({"type":"task_board","generated_at":null,"data":[],"stale":false,"stale_since":null})"},
      {"fetch_data_view",
       {{"dataServiceUrl", ds}, {"viewType", "task_leads"}},
       1,
       R"({"detail":"task_leads requires a non-empty task_id","error_code":null,"error_source":null,"field_key":null,"kind":"invalid_input","lead_id":null,"step":null})"},
      {"get_data_service_raw", {{"dataServiceUrl", ds}, {"path", "/api/v1/raw"}}, 0, R"("{\"method\":\"GET\"}")"},
      {"post_data_service",
       {{"dataServiceUrl", ds}, {"path", "/api/v1/raw"}, {"payload", 1}},
       0,
       R"("{\"method\":\"POST\"}")"},
      {"put_data_service",
       {{"dataServiceUrl", ds}, {"path", "/api/v1/raw"}, {"payload", nullptr}},
       0,
       R"("{\"method\":\"PUT\"}")"},
      {"patch_data_service",
       {{"dataServiceUrl", ds}, {"path", "/api/v1/raw"}, {"payload", Json::object()}},
       0,
       R"("{\"method\":\"PATCH\"}")"},
      {"fetch_cron_executions",
       {{"dataServiceUrl", ds}, {"jobId", "j"}, {"limit", 1}, {"offset", 0}},
       0,
       R"("{\"executions\":[]}")"},
      {"login_data_service",
       {{"dataServiceUrl", ds}, {"username", "u"}, {"password", "p"}},
       0,
       R"({"token":"dt","expires_at":"2030"})"},
      {"probe_data_service",
       {{"dataServiceUrl", ds}},
       0,
       R"({"healthy":true,"version":"1","service":null,"minClientVersion":null,"error":null})"},
      {"fetch_sessions", gw, 0, R"("[GET]")"},
      {"fetch_session_search", with(gw, {{"q", "x"}}), 0, R"("[GET]")"},
      {"fetch_session_messages", with(gw, {{"sessionId", "s1"}}), 0, R"("[GET]")"},
      {"fetch_cron_jobs", gw, 0, R"("[GET]")"},
      {"mint_ws_ticket", {{"gatewayUrl", ds}, {"accessToken", "a"}}, 0, R"({"ticket":"wt"})"},
      {"login_password", {{"gatewayUrl", ds}, {"username", "u"}, {"password", "p"}}, 0, R"({"token":"gt"})"},
      {"probe_gateway",
       {{"gatewayUrl", ds}},
       0,
       R"({"reachable":true,"authRequired":false,"status":"{\"auth_required\":false}"})"},
  };
  for (const auto& c : cases) {
    // Names the command in a failure; the expectations don't stop the loop, so one run reports
    // every failing case.
    SCOPED_TRACE(c.command);
    auto result = run_ipc(c.command, c.args);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
  }
}

}  // namespace
