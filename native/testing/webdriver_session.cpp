/*
 * Drives a WebKitGTK program through WebKitWebDriver, a separate process that takes JSON commands
 * over HTTP on a loopback port. start() launches the driver, waits until it answers, then has it
 * open the program and keeps the session id that later commands carry in their path. Commands go
 * through request(), which unwraps the "value" member of the reply and turns transport, format and
 * driver errors into text.
 */
#include "testing/webdriver_session.hpp"

#include <httplib.h>
#include <sodium.h>

namespace quon::testing {

std::expected<std::unique_ptr<WebDriverSession>, std::string> WebDriverSession::start(const Launch& launch) {
  auto port = free_loopback_port();
  // The same file is given for both streams, so spawn() makes them share one offset.
  auto driver = ChildProcess::spawn(
      {{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)}, launch.env, launch.log_file, launch.log_file});
  if (!driver) return std::unexpected(driver.error());
  // Built before the driver is known to be up, so an early return below also disposes of the
  // process. session_ is still empty then, and the destructor sends nothing.
  std::unique_ptr<WebDriverSession> session(new WebDriverSession(std::move(*driver), port));
  // Connections are refused until the driver listens, so each attempt uses a new client and a
  // failure just means another try.
  bool up = wait_until(std::chrono::seconds(20), [&] {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1);
    auto r = client.Get("/status");
    return r && r->status == 200;
  });
  if (!up) return std::unexpected(std::string("WebKitWebDriver did not start"));
  json::Json args = json::Json::array();
  for (const auto& a : launch.args) args.push_back(a);
  json::Json capabilities = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", launch.binary.string()}, {"args", args}}}}}}}};
  auto created = session->request("POST", "/session", capabilities);
  if (!created) return std::unexpected("new session failed: " + created.error());
  if (!created->contains("sessionId")) return std::unexpected("new session failed: " + json::dump_compact(*created));
  session->session_ = (*created)["sessionId"].get<std::string>();
  return session;
}

WebDriverSession::~WebDriverSession() {
  // Sent from the destructor's body, before the members go, and a failure is ignored because
  // nobody could receive it.
  if (!session_.empty()) (void)request("DELETE", "/session/" + session_, nullptr);
}

std::expected<json::Json, std::string> WebDriverSession::request(const std::string& method, const std::string& path,
                                                                 const json::Json& body) {
  httplib::Client client("127.0.0.1", port_);
  // The driver replies only when a command has finished, so a slow start or script may keep it
  // silent for long.
  client.set_read_timeout(120, 0);
  client.set_write_timeout(30, 0);
  // The body is used for POST alone; other callers pass null.
  httplib::Result result = method == "POST"     ? client.Post(path, json::dump_compact(body), "application/json")
                           : method == "DELETE" ? client.Delete(path)
                                                : client.Get(path);
  if (!result) return std::unexpected("WebDriver request failed: " + httplib::to_string(result.error()));
  // With exceptions turned off, invalid JSON gives a discarded value, which the next line tests.
  auto parsed = json::Json::parse(result->body, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("value")) {
    return std::unexpected("WebDriver answered " + std::to_string(result->status) + ": " + result->body);
  }
  // On an error status "value" describes the error; on success it may well be null.
  if (result->status != 200) return std::unexpected(json::dump_compact(parsed["value"]));
  return parsed["value"];
}

std::expected<json::Json, std::string> WebDriverSession::execute(const std::string& script, const json::Json& args) {
  return request("POST", "/session/" + session_ + "/execute/sync", {{"script", script}, {"args", args}});
}

std::expected<json::Json, std::string> WebDriverSession::execute_async(const std::string& script,
                                                                       const json::Json& args) {
  // The driver adds a callback as the script's last argument, and the reply waits until the script
  // calls it.
  return request("POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", args}});
}

std::expected<void, std::string> WebDriverSession::switch_to_frame(std::optional<int> index) {
  // A null id returns to the top-level page; a number picks a child frame of the current one.
  auto switched =
      request("POST", "/session/" + session_ + "/frame", {{"id", index ? json::Json(*index) : json::Json(nullptr)}});
  if (!switched) return std::unexpected(switched.error());
  return {};
}

std::expected<std::string, std::string> WebDriverSession::screenshot() {
  auto value = request("GET", "/session/" + session_ + "/screenshot", nullptr);
  if (!value) return std::unexpected(value.error());
  if (!value->is_string()) return std::unexpected(std::string("screenshot is not text"));
  auto text = value->get<std::string>();
  // Base64 text is longer than what it encodes (8 characters hold at most 6 bytes), so its own
  // length is room enough; the string is cut to size after decoding.
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected(std::string("screenshot is not base64"));
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace quon::testing
