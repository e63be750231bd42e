// The real program under a private X display: driven through WebKitWebDriver for the bridge,
// and watched from outside (standard error, xdotool) for start-up and the window's visibility.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "scripted_server.hpp"
#include "testing/child_process.hpp"
#include "testing/loopback_port.hpp"
#include "testing/release_server.hpp"
#include "testing/webdriver_session.hpp"

namespace quon {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::ChildProcess;
using testing::unused_loopback_port;

testing::XvfbDisplay* g_display = nullptr;

std::map<std::string, std::string> program_env(const std::filesystem::path& home) {
  return testing::isolated_env(*g_display, home);
}

std::string command_output(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int rc = pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

bool main_window_visible() {
  int status = -1;
  command_output("DISPLAY=" + g_display->name() + " xdotool search --onlyvisible --name '^Quon Desktop$' 2>/dev/null",
                 &status);
  return status == 0;
}

// The desktop's opener as the program's home sees it: every web, mail and telephone address the
// program hands the system opener is written, one a line, to `opened.txt` instead of starting anything.
void record_opened_addresses(const std::filesystem::path& home) {
  auto recorder = home / "record-opened.sh";
  std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (home / "opened.txt").string() << "'\n";
  std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(home / ".local/share/applications");
  std::filesystem::create_directories(home / ".config");
  std::ofstream entry(home / ".local/share/applications/quon-test-opener.desktop");
  std::ofstream defaults(home / ".config/mimeapps.list");
  entry << "[Desktop Entry]\nType=Application\nName=Opened addresses\nNoDisplay=true\nExec=" << recorder.string()
        << " %u\nMimeType=";
  defaults << "[Default Applications]\n";
  for (std::string_view scheme : {"http", "https", "mailto", "tel"}) {
    entry << "x-scheme-handler/" << scheme << ";";
    defaults << "x-scheme-handler/" << scheme << "=quon-test-opener.desktop\n";
  }
  entry << "\n";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::vector<std::string> mark_labels(const std::string& phase_line) {
  std::vector<std::string> labels;
  std::regex mark(R"((t_[a-z_]+)=\d+\.\d\b)");
  for (std::sregex_iterator it(phase_line.begin(), phase_line.end(), mark), end; it != end; ++it) {
    labels.push_back((*it)[1]);
  }
  return labels;
}

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto display = testing::XvfbDisplay::start();
    ASSERT_TRUE(display) << display.error();
    display_.emplace(std::move(*display));
    g_display = &*display_;
  }
  void TearDown() override {
    g_display = nullptr;
    display_.reset();
  }

 private:
  std::optional<testing::XvfbDisplay> display_;
};

// --- Driven through WebDriver: one session of the real program for the suite ---------------

class DesktopBridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = testing::make_temp_dir("quon-e2e-");
    log_ = home_ / "program.log";
    record_opened_addresses(home_);
    auto session = testing::WebDriverSession::start({QUON_DESKTOP_BINARY, {"--automation"}, program_env(home_), log_});
    if (!session) {
      failure_ = session.error() + "\n" + testing::read_file_text(log_);
      return;
    }
    session_ = std::move(*session);
    // The session may attach before the page has loaded.
    bool loaded = testing::wait_until(30s, [] {
      auto href = session_->execute("return [location.href, document.readyState, typeof window.__QUON__];");
      return href && (*href)[0].get<std::string>().starts_with("quon://localhost/") && (*href)[1] == "complete" &&
             (*href)[2] == "object";
    });
    if (!loaded) failure_ = "the page did not load\n" + testing::read_file_text(log_);
  }
  static void TearDownTestSuite() {
    session_.reset();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  void SetUp() override {
    if (!failure_.empty()) GTEST_FAIL() << failure_;
  }

  // Runs an async page script whose body may await; its value is handed back.
  static Json run(const std::string& body, const Json& args = Json::array()) {
    auto result = session_->execute_async(
        "const done = arguments[arguments.length - 1];"
        "(async () => {" +
            body + "})().then(done, (e) => done({thrown: e instanceof Error ? String(e) : e}));",
        args);
    EXPECT_TRUE(result) << (result ? "" : result.error());
    return result ? *result : Json();
  }

  static std::vector<std::string> opened() { return lines_of(testing::read_file_text(home_ / "opened.txt")); }

  static inline std::filesystem::path home_, log_;
  static inline std::unique_ptr<testing::WebDriverSession> session_;
  static inline std::string failure_;
};

TEST_F(DesktopBridge, OwnCommandsAnswerThroughTheRouter) {
  auto r = run(R"(
    const out = {};
    out.config = await window.__QUON__.invoke('load_config');
    const saved = Object.assign({}, out.config, {deviceName: '测试机'});
    out.save = await window.__QUON__.invoke('save_config', {config: saved});
    out.reloaded = await window.__QUON__.invoke('load_config');
    try { await window.__QUON__.invoke('no_such_command'); } catch (e) { out.unknown = e; }
    try { await window.__QUON__.invoke('save_config', {}); } catch (e) { out.missing = e; }
    return out;)");
  EXPECT_EQ(r["config"]["dataServiceUrl"], "http://127.0.0.1:9719") << r;
  EXPECT_TRUE(r["save"].is_null()) << r;
  EXPECT_EQ(r["reloaded"]["deviceName"], "测试机") << r;
  EXPECT_EQ(r["unknown"], "Command no_such_command not found");
  EXPECT_EQ(r["missing"],
            "invalid args `config` for command `save_config`: command save_config missing required key config");
  // The configuration lives in the app config folder named by the identifier.
  EXPECT_TRUE(std::filesystem::exists(home_ / ".config/com.quonapp.desktop/config.json"));
}

TEST_F(DesktopBridge, PluginCommandsPassTheCapabilityOrAreRefused) {
  auto r = run(R"(
    const q = window.__QUON__;
    const out = {};
    out.version = await q.invoke('plugin:app|version');
    out.name = await q.invoke('plugin:app|name');
    out.shown = await q.invoke('plugin:window|show');
    out.visible = await q.invoke('plugin:window|is_visible');
    out.title = await q.invoke('plugin:window|title');
    out.size = await q.invoke('plugin:window|inner_size');
    out.dataDir = await q.invoke('plugin:path|resolve_directory', {directory: 14});
    out.joined = await q.invoke('plugin:path|join', {paths: [out.dataDir, 'quon-desktop.hold']});
    out.granted = await q.invoke('plugin:notification|is_permission_granted');
    const refuse = async (key, args) => { try { await q.invoke(key, args); return 'allowed'; } catch (e) { return e; } };
    out.hide = await refuse('plugin:window|hide');
    out.execute = await refuse('plugin:shell|execute', {program: 'sh', args: []});
    out.fileUrl = await refuse('plugin:opener|open_url', {url: 'file:///etc/passwd'});
    out.tray = await refuse('plugin:tray|new', {});
    out.badArgs = await refuse('plugin:path|join', {paths: 'not a list'});
    return out;)");
  EXPECT_EQ(r["version"], "0.5.2") << r;
  EXPECT_EQ(r["name"], "Quon Desktop");
  EXPECT_TRUE(r["shown"].is_null());
  EXPECT_EQ(r["visible"], true);
  EXPECT_EQ(r["title"], "Quon Desktop");
  EXPECT_EQ(r["size"]["width"], 1280);
  EXPECT_EQ(r["size"]["height"], 800);
  EXPECT_EQ(r["dataDir"], (home_ / ".local/share/com.quonapp.desktop").string());
  EXPECT_EQ(r["joined"], (home_ / ".local/share/com.quonapp.desktop/quon-desktop.hold").string());
  EXPECT_EQ(r["granted"], true);
  EXPECT_EQ(r["hide"], "missing permission core:window:allow-hide: plugin:window|hide not allowed by ACL");
  EXPECT_EQ(r["execute"], "missing permission shell:allow-execute: plugin:shell|execute not allowed by ACL");
  EXPECT_EQ(r["fileUrl"], "url file:///etc/passwd is outside the opener scope");
  EXPECT_EQ(r["tray"], "command new of plugin tray is not supported on this platform");
  EXPECT_TRUE(r["badArgs"].get<std::string>().starts_with("invalid args `paths` for command `plugin:path|join`")) << r;
}

TEST_F(DesktopBridge, EmittedEventsReachListenersUntilUnlisten) {
  auto r = run(R"(
    const q = window.__QUON__;
    const got = [];
    const handler = q.registerCallback((m) => got.push(m));
    const id = await q.invoke('plugin:event|listen', {event: 'e2e-ping', target: {kind: 'Any'}, handler});
    await q.invoke('plugin:event|emit', {event: 'e2e-ping', payload: {n: 1, text: '你好'}});
    for (let i = 0; i < 100 && got.length < 1; i++) await new Promise((ok) => setTimeout(ok, 20));
    await q.invoke('plugin:event|unlisten', {event: 'e2e-ping', eventId: id});
    await q.invoke('plugin:event|emit', {event: 'e2e-ping', payload: {n: 2}});
    await new Promise((ok) => setTimeout(ok, 300));
    let badName;
    try { await q.invoke('plugin:event|listen', {event: 'bad name', target: {kind: 'Any'}, handler}); } catch (e) { badName = e; }
    return {id, got, badName};)");
  ASSERT_TRUE(r["id"].is_number_integer()) << r;
  ASSERT_EQ(r["got"].size(), 1u) << r;
  EXPECT_EQ(r["got"][0]["event"], "e2e-ping");
  EXPECT_EQ(r["got"][0]["id"], r["id"]);
  EXPECT_EQ(r["got"][0]["payload"], (Json{{"n", 1}, {"text", "你好"}}));
  EXPECT_TRUE(r["badName"].is_string()) << r;
}

TEST_F(DesktopBridge, ManyConcurrentCallsEachGetTheirOwnAnswer) {
  auto r = run(R"(
    const q = window.__QUON__;
    const calls = [];
    for (let i = 0; i < 200; i++) {
      calls.push(i % 2 ? q.invoke('plugin:path|join', {paths: ['/a', String(i)]})
                       : q.invoke('load_config').then((c) => '/a/' + i + ':' + c.dataServiceUrl));
    }
    return await Promise.all(calls);)");
  ASSERT_EQ(r.size(), 200u) << r;
  for (int i = 0; i < 200; ++i) {
    auto expected = i % 2 ? "/a/" + std::to_string(i) : "/a/" + std::to_string(i) + ":http://127.0.0.1:9719";
    EXPECT_EQ(r[i], expected);
  }
}

TEST_F(DesktopBridge, ServedPageCarriesThePolicyAndTheLoadsNonce) {
  auto r = run(R"(
    const response = await fetch('/index.html');
    const style = document.querySelector('style');
    let external = 'loaded';
    await new Promise((ok) => {
      const s = document.createElement('script');
      s.src = 'https://127.0.0.1:9/x.js';
      s.onerror = () => { external = 'blocked'; ok(); };
      s.onload = ok;
      document.head.appendChild(s);
    });
    const body = await response.text();
    return {csp: response.headers.get('content-security-policy'), type: response.headers.get('content-type'),
            body, documentNonce: style ? style.nonce : null, secure: window.isSecureContext, external,
            fallback: (await (await fetch('/no/such/route')).text()).includes('<html')};)");
  auto csp = r["csp"].get<std::string>();
  EXPECT_NE(csp.find("default-src 'self'; connect-src 'self' ws://*:* wss://*:* http://*:* https://*:*"),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(csp, std::regex(R"(script-src 'self' 'sha256-[A-Za-z0-9+/]{43}=')"))) << csp;
  std::smatch nonce;
  ASSERT_TRUE(std::regex_search(csp, nonce, std::regex(R"('nonce-([A-Za-z0-9+/]+)')"))) << csp;
  EXPECT_EQ(r["type"], "text/html");
  // Each load has its own nonce, in its policy and in its document.
  EXPECT_NE(r["body"].get<std::string>().find("nonce=\"" + nonce[1].str() + "\""), std::string::npos) << r["body"];
  EXPECT_EQ(r["body"].get<std::string>().find("__QUON_STYLE_NONCE__"), std::string::npos);
  auto document_nonce = r["documentNonce"].get<std::string>();
  EXPECT_EQ(document_nonce.size(), 24u);
  EXPECT_NE(document_nonce, nonce[1].str());
  EXPECT_EQ(r["secure"], true);
  EXPECT_EQ(r["external"], "blocked");
  EXPECT_EQ(r["fallback"], true);
}

TEST_F(DesktopBridge, ScreenshotShowsAPaintedPage) {
  // The embedded page may still be an empty frame: paint something of our own, so the check is
  // about the window showing what the page draws, not about what the page has to show yet.
  run(R"(
    const mark = document.createElement('div');
    mark.style.cssText = 'position:fixed;inset:40px;z-index:99999;font:40px sans-serif;color:#fff;' +
      'background:linear-gradient(90deg,#c00,#0c0,#00c);padding:40px';
    mark.textContent = '桌面窗口截图 screenshot 0123456789';
    document.body.appendChild(mark);
    await window.__QUON__.invoke('plugin:window|show');
    await new Promise((ok) => setTimeout(ok, 300));
  )");
  auto png = session_->screenshot();
  ASSERT_TRUE(png) << png.error();
  ASSERT_GT(png->size(), 8u);
  EXPECT_EQ(png->substr(1, 3), "PNG");
  auto file = home_ / "screenshot.png";
  std::ofstream(file, std::ios::binary) << *png;
  auto colours = command_output("identify -format '%k %w %h' " + file.string());
  std::istringstream fields(colours);
  long unique = 0, width = 0, height = 0;
  fields >> unique >> width >> height;
  EXPECT_GT(unique, 16) << "a blank page has only its background: " << colours;
  EXPECT_GE(width, 960);
  EXPECT_GE(height, 640);
}

// Only the top document of window `main` reaches the native side: a frame the page adds (here a
// sandboxed one, whose origin is "null"; the navigation policy keeps it on its first, empty
// document) finds neither the bridge nor the channel under it.
TEST_F(DesktopBridge, AFrameAddedByThePageReachesNoCommand) {
  auto added = run(R"(
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    document.body.appendChild(frame);
    return document.querySelectorAll('iframe').length;)");
  ASSERT_EQ(added, 1) << added;
  ASSERT_TRUE(session_->switch_to_frame(0));
  auto framed = session_->execute_async(R"(
    const done = arguments[arguments.length - 1];
    (async () => {
      const out = {origin: window.origin, bridge: typeof window.__QUON__};
      const handlers = window.webkit && window.webkit.messageHandlers;
      out.handler = typeof (handlers && handlers.quonIpc);
      try { out.parent = typeof parent.__QUON__; } catch (e) { out.parent = 'blocked'; }
      try {
        out.post = await handlers.quonIpc.postMessage(JSON.stringify({cmd: 'load_config', args: {}}));
      } catch (e) {
        out.post = 'refused';
      }
      return out;
    })().then(done, (e) => done({thrown: String(e)}));)");
  ASSERT_TRUE(session_->switch_to_frame(std::nullopt));
  ASSERT_TRUE(framed) << framed.error();
  EXPECT_EQ(*framed, (Json{{"origin", "null"},
                           {"bridge", "undefined"},
                           {"handler", "undefined"},
                           {"parent", "blocked"},
                           {"post", "refused"}}));

  auto page = run(R"(
    const config = await window.__QUON__.invoke('load_config');
    document.querySelector('iframe').remove();
    return config.dataServiceUrl;)");
  EXPECT_EQ(page, "http://127.0.0.1:9719");
}

// A pointer the X server moves, as a person's: clicks on an element of the page and its context menu.
class RealPointer {
 public:
  RealPointer(testing::WebDriverSession& session, std::string window) : session_(session), window_(std::move(window)) {}

  // Button 1 is the left one, 2 the middle one.
  bool click(const std::string& selector, int button) {
    auto at = middle_of(selector);
    return at && xdotool("mousemove --window " + window_ + " " + *at + " click " + std::to_string(button));
  }

  // Opens the element's context menu and takes its n-th entry.
  bool choose_from_menu(const std::string& selector, int entry) {
    if (!click(selector, 3) || !testing::wait_until(10s, [&] { return shown_windows() == 2; })) return false;
    std::string keys;
    for (int i = 0; i < entry; ++i) keys += " Down";
    return xdotool("key" + keys + " Return") && testing::wait_until(10s, [&] { return shown_windows() == 1; });
  }

 private:
  std::optional<std::string> middle_of(const std::string& selector) {
    auto box = session_.execute(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];",
        Json::array({selector}));
    if (!box || !box->is_array()) return std::nullopt;
    return std::to_string((*box)[0].get<int>()) + " " + std::to_string((*box)[1].get<int>());
  }
  // The program's windows on screen: its main window, and its menu while one is open.
  static int shown_windows() {
    return static_cast<int>(
        lines_of(command_output("DISPLAY=" + g_display->name() +
                                " xdotool search --onlyvisible --class '^quon-desktop$' 2>/dev/null"))
            .size());
  }
  static bool xdotool(const std::string& arguments) {
    int status = -1;
    command_output("DISPLAY=" + g_display->name() + " xdotool " + arguments, &status);
    return status == 0;
  }

  testing::WebDriverSession& session_;
  std::string window_;
};

// No link takes the window away from its page, whatever it points at and however it is followed:
// the system opener gets what it accepts (web, mail and telephone addresses, a mail link without
// its attachments), the rest goes nowhere, and nothing is downloaded.
TEST_F(DesktopBridge, LinksGoToTheOpenerOrNowhere) {
  testing::ScriptedServer files([](const testing::RecordedRequest&) {
    return testing::respond(200, "a,b\n",
                            {{"Content-Type", "text/csv"}, {"Content-Disposition", "attachment; filename=report.csv"}});
  });
  const std::string file = files.url() + "/report.csv";
  const std::string sentinel = "https://example.com/sentinel";
  auto placed = run(R"(
    const [file, sentinel] = arguments;
    const links = document.createElement('div');
    links.id = 'e2e-links';
    links.style.cssText = 'position:fixed;inset:0;z-index:99999;background:#fff;font:24px sans-serif;padding:24px';
    const targets = {blank: 'about:blank', own: 'quon://localhost/elsewhere', web: 'https://example.com/a?b=1',
                     mail: 'mailto:sales@example.com?subject=Hi&attach=/etc/passwd', file, sentinel};
    for (const [id, href] of Object.entries(targets)) {
      const a = links.appendChild(document.createElement('p')).appendChild(document.createElement('a'));
      a.id = id;
      a.href = href;
      a.textContent = id;
    }
    document.documentElement.appendChild(links);
    return location.href;)",
                    Json::array({file, sentinel}));
  ASSERT_TRUE(placed.is_string()) << placed;
  int status = -1;
  auto window = lines_of(command_output(
      "DISPLAY=" + g_display->name() + " xdotool search --onlyvisible --name '^Quon Desktop$'", &status));
  ASSERT_TRUE(status == 0 && !window.empty());
  RealPointer pointer(*session_, window.front());

  enum class Gesture { left, middle, open_link, open_in_new_window, download_linked_file };
  struct Step {
    std::string link;
    Gesture gesture;
    std::optional<std::string> opened;
  };
  const Step steps[] = {
      {"#blank", Gesture::left, std::nullopt},
      {"#own", Gesture::left, std::nullopt},
      {"#own", Gesture::middle, std::nullopt},
      {"#blank", Gesture::middle, std::nullopt},
      {"#own", Gesture::open_link, std::nullopt},
      {"#own", Gesture::open_in_new_window, std::nullopt},
      {"#web", Gesture::middle, "https://example.com/a?b=1"},
      {"#web", Gesture::open_in_new_window, "https://example.com/a?b=1"},
      {"#mail", Gesture::left, "mailto:sales@example.com?subject=Hi"},
      {"#file", Gesture::download_linked_file, std::nullopt},
      {"#file", Gesture::open_link, file},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.link + " gesture " + std::to_string(static_cast<int>(step.gesture)));
    const auto before = opened();
    switch (step.gesture) {
      case Gesture::left:
      case Gesture::middle:
        ASSERT_TRUE(pointer.click(step.link, step.gesture == Gesture::left ? 1 : 2));
        break;
      case Gesture::open_link:
      case Gesture::open_in_new_window:
      case Gesture::download_linked_file:
        ASSERT_TRUE(pointer.choose_from_menu(step.link, static_cast<int>(step.gesture) - 1));
        break;
    }
    // What went nowhere is known once a later link the window handles after it has arrived.
    if (!step.opened) {
      ASSERT_TRUE(pointer.click("#sentinel", 2));
    }
    auto want = before;
    want.push_back(step.opened.value_or(sentinel));
    EXPECT_TRUE(testing::wait_until(15s, [&] { return opened().size() >= want.size(); }));
    EXPECT_EQ(opened(), want);
    auto still = session_->execute("return [location.href, typeof window.__QUON__];");
    ASSERT_TRUE(still) << still.error();
    ASSERT_EQ(*still, (Json{placed, "object"}));
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_)) {
    EXPECT_EQ(entry.path().filename().string().find("report"), std::string::npos) << entry.path();
  }
  run("document.getElementById('e2e-links').remove();");
}

// With the trace on, standard error gets the page's own trace line but never the page's console:
// the engine writes its socket failures there, with the address and its token.
TEST_F(DesktopBridge, TheTraceLeavesThePagesConsoleOut) {
  const std::string closed = "ws://127.0.0.1:" + std::to_string(unused_loopback_port()) + "/?token=e2e-serve-token";
  auto r = run(R"(
    console.error('e2e-console-line');
    await new Promise((done) => { const socket = new WebSocket(arguments[0]); socket.onclose = done; });
    await window.__QUON__.invoke('plugin:log|log', {level: 3, message: 'e2e-after-console'});
    return true;)",
               Json::array({closed}));
  ASSERT_EQ(r, true);
  auto log_has = [](std::string_view text) { return testing::read_file_text(log_).find(text) != std::string::npos; };
  ASSERT_TRUE(testing::wait_until(10s, [&] { return log_has("e2e-after-console"); }));
  EXPECT_FALSE(log_has("e2e-console-line"));
  EXPECT_FALSE(log_has("e2e-serve-token"));
  EXPECT_TRUE(testing::wait_until(30s, [&] { return log_has("[QUON_PERF] page first_content="); }));
}

// Last in the suite: a navigation that were allowed would take the page away.
TEST_F(DesktopBridge, ThePageNeverNavigatesAway) {
  auto r = run(R"(
    const before = location.href;
    const opened = window.open('ftp://127.0.0.1:9/file');
    location.href = 'quon://elsewhere/index.html';
    await new Promise((ok) => setTimeout(ok, 1000));
    return {before, after: location.href, opened: opened === null};)");
  EXPECT_EQ(r["after"], r["before"]) << r;
  EXPECT_EQ(r["opened"], true);
  auto still = session_->execute("return [location.protocol, typeof window.__QUON__];");
  ASSERT_TRUE(still);
  EXPECT_EQ(*still, (Json{"quon:", "object"}));
}

// --- Answers that come late: a quiet page, other calls answered meanwhile -------------------

// A program of its own for each test, whose page calls a data-service route that answers only
// once the test opens the gate its request names (`?gate=N`; opening N opens every gate up to N).
class DesktopLateAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.handle("/api/v1/late", [this](const httplib::Request& request, httplib::Response& response) {
      const int gate = std::stoi(request.get_param_value("gate"));
      std::unique_lock lock(mutex_);
      opened_.wait(lock, [&] { return open_up_to_ >= gate; });
      response.set_content(R"({"lateGate":)" + std::to_string(gate) + "}", "application/json");
    });
    home_ = testing::make_temp_dir("quon-late-");
    log_ = home_ / "program.log";
    auto session = testing::WebDriverSession::start({QUON_DESKTOP_BINARY, {"--automation"}, program_env(home_), log_});
    ASSERT_TRUE(session) << session.error() << "\n" << testing::read_file_text(log_);
    session_ = std::move(*session);
    ASSERT_TRUE(page_ready()) << testing::read_file_text(log_);
  }
  void TearDown() override {
    open_gate(std::numeric_limits<int>::max());
    session_.reset();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  // A page whose document has loaded, and is not the one a reload is about to replace.
  bool page_ready() {
    return testing::wait_until(30s, [&] {
      auto ready = session_->execute("return [document.readyState, typeof window.__QUON__, !!window.__replaced];");
      return ready && *ready == Json{"complete", "object", false};
    });
  }
  bool reload() {
    auto started = session_->execute("window.__replaced = true; location.reload(); return true;");
    return started && page_ready();
  }
  void open_gate(int gate) {
    std::lock_guard lock(mutex_);
    open_up_to_ = gate;
    opened_.notify_all();
  }
  // A page script that starts the late call behind the gate and keeps its outcome in `name`.
  std::string start_late_call(const std::string& name, int gate) {
    return "window." + name + " = window.__QUON__.invoke('get_data_service_raw', {dataServiceUrl: '" +
           service_.url("") + "', path: '/api/v1/late?gate=" + std::to_string(gate) +
           "', token: null}).then((value) => ({value}), (error) => ({error})); return true;";
  }
  // Runs an async page script; a page that is gone answers with the driver's error.
  Json run(const std::string& body) {
    auto result = session_->execute_async("const done = arguments[arguments.length - 1];(async () => {" + body +
                                          "})().then(done, (e) => done({thrown: String(e)}));");
    return result ? *result : Json{{"driver", result.error()}};
  }

  testing::ReleaseServer service_;
  std::mutex mutex_;
  std::condition_variable opened_;
  int open_up_to_ = -1;
  std::filesystem::path home_, log_;
  std::unique_ptr<testing::WebDriverSession> session_;
};

// The engine drops a script context it has not used for 10 s and makes a new one for the next
// message. A call answered after that (here a data-service request that ends in its own time-out,
// with another call answered meanwhile) must reach its caller and leave the window working.
TEST_F(DesktopLateAnswers, AnAnswerAfterAQuietSpellReachesItsCallRoundAfterRound) {
  // Many answers at once, each checked against its call: how many came back right.
  const std::string burst = R"(
    const q = window.__QUON__;
    const long = '/' + 'x'.repeat(1000);
    const calls = [];
    for (let i = 0; i < 500; i++) calls.push(q.invoke('plugin:path|join', {paths: [long, String(i)]}));
    return (await Promise.all(calls)).filter((answer, i) => answer === long + '/' + i).length;)";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(run(burst), 500);
    ASSERT_EQ(run(start_late_call("__late", round)), true);
    ASSERT_TRUE(testing::wait_until(30s, [&] { return service_.hits("/api/v1/late") == round + 1; }));
    // The quiet spell is the fault's condition, not a wait for an outcome: nothing reaches the
    // bridge for longer than the engine keeps an idle context. The gate stays shut, so the call
    // ends in the program's own time-out a few seconds after the next call.
    std::this_thread::sleep_for(11s);
    EXPECT_EQ(run("return (await window.__QUON__.invoke('load_config')).dataServiceUrl;"), "http://127.0.0.1:9719");
    auto late = run("return await window.__late;");
    EXPECT_EQ(late["error"]["kind"], "network") << late;
    EXPECT_NE(json::dump_compact(late).find("timed out"), std::string::npos) << late;
    open_gate(round);
  }
  EXPECT_EQ(run(burst), 500) << testing::read_file_text(log_);
}

// Request numbers start again with each document: an answer to the document before a reload must
// reach no call of the new one. The page sees every answer its channel hands on as an event.
TEST_F(DesktopLateAnswers, AnAnswerToTheDocumentBeforeAReloadReachesNoCallOfTheNewOne) {
  ASSERT_EQ(run(start_late_call("__before", 0)), true);
  ASSERT_TRUE(testing::wait_until(30s, [&] { return service_.hits("/api/v1/late") == 1; }));
  ASSERT_TRUE(reload());
  ASSERT_EQ(run("window.__answers = [];"
                "window.addEventListener('quon-ipc-answer', (event) => window.__answers.push(event.detail));" +
                start_late_call("__after", 1)),
            true);
  ASSERT_TRUE(testing::wait_until(30s, [&] { return service_.hits("/api/v1/late") == 2; }));
  // The earlier document's answer goes out; the round trips after it give it time to arrive.
  open_gate(0);
  EXPECT_EQ(run("const q = window.__QUON__; for (let i = 0; i < 20; i++) await q.invoke('load_config');"
                "return window.__answers.filter((answer) => answer.includes('lateGate'));"),
            Json::array());
  open_gate(1);
  EXPECT_EQ(
      run("return [await window.__after, window.__answers.filter((answer) => answer.includes('lateGate')).length];"),
      (Json{{{"value", R"({"lateGate":1})"}}, 1}));
}

// --- Watched from outside: start-up order and who shows the window ------------------------

struct Started {
  std::filesystem::path home;
  std::filesystem::path log;
  std::optional<ChildProcess> program;
};

Started start_program(const std::string& binary) {
  Started s;
  s.home = testing::make_temp_dir("quon-start-");
  s.log = s.home / "stderr.log";
  auto child = ChildProcess::spawn({{binary}, program_env(s.home), s.home / "stdout.log", s.log});
  if (child) s.program.emplace(std::move(*child));
  return s;
}

bool log_has(const Started& s, std::string_view text) {
  return testing::read_file_text(s.log).find(text) != std::string::npos;
}

TEST(DesktopStartup, TraceListsTheMarksInOrderAndThePageShowsTheWindowBeforeTheFallback) {
  auto s = start_program(QUON_DESKTOP_BINARY);
  ASSERT_TRUE(s.program);
  ASSERT_TRUE(testing::wait_until(30s, [&] { return log_has(s, "phase=setup_end"); }))
      << testing::read_file_text(s.log);
  bool visible_before_fallback =
      testing::wait_until(30s, [&] { return main_window_visible() || log_has(s, "event=fallback_show"); }) &&
      main_window_visible() && !log_has(s, "event=fallback_show");
  ASSERT_TRUE(testing::wait_until(10s, [&] { return log_has(s, "event=fallback_show"); }));
  bool shown = testing::wait_until(5s, [] { return main_window_visible(); });
  EXPECT_TRUE(testing::wait_until(30s, [&] { return log_has(s, "phase=page_load"); }));
  // Read once the program has ended, so a line it should not print has had every chance to appear.
  s.program->stop();
  auto lines = lines_of(testing::read_file_text(s.log));
  std::filesystem::remove_all(s.home);

  EXPECT_TRUE(shown);
  std::vector<std::string> perf;
  for (const auto& l : lines) {
    // The page's own line is followed by the next test.
    if (l.starts_with("[QUON_PERF]") && !l.starts_with("[QUON_PERF] page ")) perf.push_back(l);
    EXPECT_FALSE(l.starts_with("[startup]")) << l;
  }
  ASSERT_EQ(perf.size(), 3u);
  EXPECT_TRUE(perf[0].starts_with("[QUON_PERF] phase=setup_end wall_start_ms=")) << perf[0];
  // The page load and the fallback happen on their own clocks; either may come first, and a
  // fallback that came first has its mark in the page-load line.
  bool fallback_first = perf[1].find("event=fallback_show") != std::string::npos;
  if (fallback_first) std::swap(perf[1], perf[2]);
  EXPECT_EQ(mark_labels(perf[0]),
            (std::vector<std::string>{"t_prog_entry", "t_plugins_end", "t_ctx_made", "t_pi_begin", "t_pi_shell",
                                      "t_pi_opener", "t_pi_notification", "t_pi_log", "t_pi_updater", "t_pi_process",
                                      "t_pi_dialog", "t_build_done", "t_setup_start", "t_fallback_armed",
                                      "t_sh_plugin_in", "t_sh_plugin_out", "t_setup_end"}));
  EXPECT_TRUE(perf[1].starts_with("[QUON_PERF] phase=page_load ")) << perf[1];
  auto expected_page_marks = mark_labels(perf[0]);
  if (fallback_first) expected_page_marks.push_back("t_show_fallback");
  expected_page_marks.push_back("t_webview");
  EXPECT_EQ(mark_labels(perf[1]), expected_page_marks);
  EXPECT_TRUE(std::regex_match(
      perf.back(), std::regex(R"(\[QUON_PERF\] event=fallback_show wall_start_ms=\d+ wall_ms=\d+ span_ms=\d+\.\d)")))
      << perf.back();
  // Who showed the window can only be told when the page loaded well before the fallback:
  // on a machine too busy for that, both shows come late.
  auto wall_of = [](const std::string& line) {
    std::smatch m;
    std::regex_search(line, m, std::regex(R"( wall_ms=(\d+))"));
    return std::stoll(m[1]);
  };
  if (wall_of(perf[1]) + 1500 < wall_of(perf.back())) {
    EXPECT_TRUE(visible_before_fallback) << "the page loaded in time but did not show its window";
  } else {
    std::cout << "[ note ] the page loaded too late to tell its show from the fallback's\n";
  }
}

// With the trace on, the page's console joins the trace on standard error, where its line tells when
// its first screen with content was on screen and what it did before.
TEST(DesktopStartup, TraceFollowsThePageToItsFirstScreen) {
  auto s = start_program(QUON_DESKTOP_BINARY);
  ASSERT_TRUE(s.program);
  const std::regex page_line(R"(\[QUON_PERF\] page first_content=(\S+) wall_ms=(\d+) origin_wall_ms=(\d+) (.*))");
  std::smatch m;
  std::string log;
  bool seen = testing::wait_until(60s, [&] {
    log = testing::read_file_text(s.log);
    return std::regex_search(log, m, page_line);
  });
  s.program->stop();
  std::filesystem::remove_all(s.home);
  ASSERT_TRUE(seen) << log;

  // An empty home: the first-run guide, or the log-in page when the role check answers after the restore.
  const std::string screen = m[1];
  EXPECT_TRUE(screen == "guide" || screen.starts_with("login:")) << screen;
  EXPECT_LE(std::stoll(m[3]), std::stoll(m[2]));
  const std::string marks = m[4];
  for (const std::string step : {"modules=", " script=", " mounted=", " load_config>=", " <load_config=",
                                 " plugin:window|show>=", " <plugin:window|show="}) {
    EXPECT_NE(marks.find(step), std::string::npos) << step << " in " << marks;
  }
  EXPECT_NE(marks.find(" first_content:" + screen + "="), std::string::npos) << marks;
}

TEST(DesktopStartup, FallbackShowsTheWindowOfAPageThatNeverDoes) {
  auto s = start_program(QUON_NOSHOW_BINARY);
  ASSERT_TRUE(s.program);
  ASSERT_TRUE(testing::wait_until(30s, [&] { return log_has(s, "phase=setup_end"); }))
      << testing::read_file_text(s.log);
  // The trace's event line is written before the show request, so a window seen before the line
  // was shown by someone else. Visibility is looked at first: a line read after it is conclusive.
  bool shown_early = false;
  bool fallback_came = testing::wait_until(30s, [&] {
    if (main_window_visible() && !log_has(s, "event=fallback_show")) shown_early = true;
    return shown_early || log_has(s, "event=fallback_show");
  });
  bool shown_after = testing::wait_until(10s, [] { return main_window_visible(); });
  s.program->stop();
  auto log = testing::read_file_text(s.log);
  std::filesystem::remove_all(s.home);
  EXPECT_FALSE(shown_early) << "the window was shown before the fallback\n" << log;
  EXPECT_TRUE(fallback_came) << log;
  EXPECT_TRUE(shown_after) << log;
  EXPECT_EQ(log.find("[startup]"), std::string::npos) << log;
}

bool listening_on(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// The engine opens its inspectors while the window is made, before the page loads.
TEST(DesktopStartup, InspectorVariablesOpenNoPortInANormalStart) {
  const int http_port = unused_loopback_port();
  const int server_port = unused_loopback_port();
  auto home = testing::make_temp_dir("quon-inspector-");
  auto env = program_env(home);
  env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(http_port);
  env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(server_port);
  auto child = ChildProcess::spawn({{QUON_DESKTOP_BINARY}, env, home / "stdout.log", home / "stderr.log"});
  ASSERT_TRUE(child);
  bool loaded = testing::wait_until(
      30s, [&] { return testing::read_file_text(home / "stderr.log").find("phase=page_load") != std::string::npos; });
  const bool http_open = listening_on(http_port);
  const bool server_open = listening_on(server_port);
  auto log = testing::read_file_text(home / "stderr.log");
  child->stop();
  std::filesystem::remove_all(home);
  ASSERT_TRUE(loaded) << log;
  EXPECT_FALSE(http_open);
  EXPECT_FALSE(server_open);
}

TEST(DesktopStartup, WithoutTheTraceNothingIsPrinted) {
  auto home = testing::make_temp_dir("quon-quiet-");
  auto env = program_env(home);
  env["QUON_PERF_TRACE"] = "true";
  auto child = ChildProcess::spawn({{QUON_NOSHOW_BINARY}, env, home / "stdout.log", home / "stderr.log"});
  ASSERT_TRUE(child);
  // The trace's lines of the start and of the fallback come before the show; the log is read once
  // the program has ended.
  bool shown = testing::wait_until(30s, [] { return main_window_visible(); });
  child->stop();
  auto log = testing::read_file_text(home / "stderr.log");
  std::filesystem::remove_all(home);
  EXPECT_TRUE(shown);
  EXPECT_EQ(log.find("[QUON_PERF]"), std::string::npos) << log;
}

}  // namespace
}  // namespace quon

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new quon::DisplayEnvironment);
  return RUN_ALL_TESTS();
}
