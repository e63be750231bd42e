// The application's dispatch, asset serving and navigation policy on a fake toolkit.

#include "framework/application.hpp"

#include <gtest/gtest.h>

#include "app/app_context.hpp"
#include "framework/plugins/desktop_plugins.hpp"
#include "json/text_reader.hpp"
#include "page_embedder/embedded_page_assets.hpp"

namespace quon::framework {
namespace {

// Records what the application asks of a window, so tests read visible, loaded and callbacks
// directly. It starts hidden and turns visible only through show(), which lets a test tell a
// window that was created from one that was shown.
class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  std::expected<void, std::string> show() override {
    visible = true;
    return {};
  }
  // The fixed title is what the plugin:window|title case expects back; visible follows show(), so
  // a state query after a show command sees the change.
  WindowState state() const override {
    WindowState s;
    s.visible = visible;
    s.title = "Quon Desktop";
    return s;
  }
  void toggle_maximize() override {}
  // The monitor and cursor queries answer that nothing is there, so no test here depends on screen
  // geometry.
  std::optional<MonitorInfo> current_monitor() const override { return std::nullopt; }
  std::optional<MonitorInfo> primary_monitor() const override { return std::nullopt; }
  std::vector<MonitorInfo> monitors() const override { return {}; }
  std::optional<MonitorInfo> monitor_at(Position) const override { return std::nullopt; }
  std::optional<Position> cursor_position() const override { return std::nullopt; }
  // Keeps the callback number and its JSON in order of arrival and removes nothing. The event test
  // relies on this: it compares sizes and indexes before and after each emission.
  void run_callback(std::uint32_t callback, const std::string& json) override {
    callbacks.emplace_back(callback, json);
  }
  void load(const std::string& url) override { loaded = url; }
  std::string current_url() const override { return loaded; }

  bool visible = false;
  std::string loaded;
  std::vector<std::pair<std::uint32_t, std::string>> callbacks;

 private:
  std::string label_;
};

// Runs posted work at once, on the calling thread.
class FakeBackend : public Backend {
 public:
  std::string page_origin() const override { return "quon://localhost"; }
  std::string bridge_script() const override { return "/* bridge */"; }
  // Keeps a second shared pointer in windows, which gives the fixture the concrete FakeWindow
  // behind the Window interface. The host is ignored: this window reports nothing by itself, so
  // tests call on_focus, on_page_load and on_closed on the application.
  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowConfig& config, WindowHost&) override {
    auto w = std::make_shared<FakeWindow>(config.label);
    windows.push_back(w);
    return w;
  }
  void post(std::function<void()> fn) override { fn(); }
  // The test's one thread plays the loop thread, which agrees with post() running its work in
  // place.
  bool on_loop_thread() const override { return true; }
  // Returns as soon as ready has run, where a real loop would block until quit. SetUp needs this
  // to continue after app_->run().
  void run(std::function<void()> ready) override { ready(); }
  void quit() override { quits++; }
  // Records the address as it arrives here, after the application has filtered it. An empty opened
  // list therefore proves that a refused address never got as far as the toolkit.
  std::expected<void, std::string> open_uri(const std::string& uri) override {
    opened.push_back(uri);
    return {};
  }
  void notify(const std::string&, const std::string&,
              std::function<void(std::expected<void, std::string>)> done) override {
    done({});
  }
  // Both dialogs answer before they return: the message dialog as confirmed, the file dialog with
  // no selection.
  void message_dialog(const MessageDialogOptions&, std::function<void(bool)> done) override { done(true); }
  void file_dialog(const FileDialogOptions&,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override {
    done(std::nullopt);
  }

  std::vector<std::shared_ptr<FakeWindow>> windows;
  std::vector<std::string> opened;
  int quits = 0;
};

// Builds and runs a fresh application for each test, so listeners, trace lines and opened
// addresses never carry over. Tests act as the page through send() or as the toolkit through the
// on_ methods, then read the effects from backend_ and window_.
class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<FakeBackend>();
    // The raw pointer is taken before the move, because the builder receives the only owning
    // pointer on the next lines.
    backend_ = backend.get();
    Builder builder;
    builder.backend(std::move(backend));
    // Only shell and opener are added here. The vault plugin is left out, which is why
    // plugin:vault|initialize is expected to fail with "plugin vault not found" and not with a
    // permission error.
    builder.plugin(plugins::shell_plugin()).plugin(plugins::opener_plugin());
    // The line is a view, so the hook stores its own string; capturing this works because app_ is
    // a member of the same fixture.
    builder.on_page_trace([this](std::string_view line) { traced_.emplace_back(line); });
    // Claims echo_args alone. Returning false passes on the command, and the page then gets
    // "Command load_configx not found". The body holds either JSON, echoed compactly, or raw
    // bytes, answered by their count: [1,2,255] gives "bytes:3".
    builder.invoke_handler([](Invocation& inv) {
      if (inv.command != "echo_args") return false;
      inv.responder.resolve_json(
          std::holds_alternative<json::Json>(inv.body)
              ? json::dump_compact(std::get<json::Json>(inv.body))
              : "\"bytes:" + std::to_string(std::get<std::vector<std::uint8_t>>(inv.body).size()) + "\"");
      return true;
    });
    auto built = builder.build(app::app_context(quon::page_embedder::embedded_page_assets()));
    // A fatal failure in SetUp keeps the test body from running, so no test dereferences an app_
    // that was not built.
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    ASSERT_TRUE(app_->run().has_value());  // creates the window and loads its page
    window_ = backend_->windows.at(0);
  }

  Answer send(const std::string& message, const std::string& url = "quon://localhost/index.html") {
    Answer answer{false, "<none>"};
    app_->on_message(*window_, url, message, [&](Answer a) { answer = std::move(a); });
    return answer;
  }

  // Not owned: the application holds the backend, so this pointer is good only while app_ lives.
  FakeBackend* backend_ = nullptr;
  std::vector<std::string> traced_;
  std::unique_ptr<App> app_;
  std::shared_ptr<FakeWindow> window_;
};

// The page is loaded into a window that is still hidden; the window becomes visible through the
// page's own plugin:window|show command, tested further down.
TEST_F(ApplicationTest, WindowIsCreatedHiddenAndLoadsTheEmbeddedPage) {
  EXPECT_FALSE(window_->visible);
  EXPECT_EQ(window_->loaded, "quon://localhost/index.html");
}

// Runs messages through parsing, permission check and dispatch, and compares the exact answer.
// Refusals are JSON strings too, so json is filled for both outcomes and ok tells them apart.
TEST_F(ApplicationTest, MessagesAreDispatchedByKind) {
  struct Case {
    std::string message;
    std::string url;
    bool ok;
    std::string json;
  };
  const std::string local = "quon://localhost/index.html";
  const Case cases[] = {
      {R"({"cmd":"echo_args","args":{"a":1}})", local, true, R"({"a":1})"},
      {R"({"cmd":"echo_args"})", local, true, "{}"},
      {R"({"cmd":"echo_args","bytes":[1,2,255]})", local, true, R"("bytes:3")"},
      {R"({"cmd":"echo_args","bytes":[256]})", local, false, R"("invalid IPC message: bytes")"},
      {R"({"cmd":"load_configx"})", local, false, R"("Command load_configx not found")"},
      {"not json", local, false, R"("invalid IPC message")"},
      {R"({"args":{}})", local, false, R"("invalid IPC message: no command")"},
      {R"({"cmd":"plugin:app|version"})", local, true, R"("0.5.2")"},
      {R"({"cmd":"plugin:path|join","args":{"paths":["/a","b"]}})", local, true, R"("/a/b")"},
      {R"({"cmd":"plugin:window|title"})", local, true, R"("Quon Desktop")"},
      {R"({"cmd":"plugin:window|hide"})", local, false,
       R"("missing permission core:window:allow-hide: plugin:window|hide not allowed by ACL")"},
      {R"({"cmd":"plugin:window|show"})", "https://example.com/", false,
       R"("permission core:window:allow-show is granted to local pages only: plugin:window|show not allowed by ACL")"},
      {R"({"cmd":"plugin:window|show"})", "quon://localhost.example/", false,
       R"("permission core:window:allow-show is granted to local pages only: plugin:window|show not allowed by ACL")"},
      {R"({"cmd":"plugin:tray|new"})", local, false,
       R"("command new of plugin tray is not supported on this platform")"},
      {R"({"cmd":"plugin:vault|initialize"})", local, false, R"("plugin vault not found")"},
      {R"({"cmd":"plugin:resources|close","args":{"rid":77}})", local, false, R"("resource id 77 is invalid")"},
      {R"({"cmd":"plugin:opener|open_url","args":{"url":"file:///etc/passwd"}})", local, false,
       R"("url file:///etc/passwd is outside the opener scope")"},
      {R"({"cmd":"plugin:shell|open","args":{"path":"/bin/sh"}})", local, false,
       R"("scope not allowed to open /bin/sh")"},
      // Application commands answer the app's own page only.
      {R"({"cmd":"echo_args","args":{"a":1}})", "https://example.com/", false,
       R"("application commands are granted to local pages only: echo_args not allowed by ACL")"},
      {R"({"cmd":"echo_args"})", "about:blank", false,
       R"("application commands are granted to local pages only: echo_args not allowed by ACL")"},
      {R"({"cmd":"load_configx"})", "quon://localhost.example/", false,
       R"("application commands are granted to local pages only: load_configx not allowed by ACL")"},
  };
  for (const auto& c : cases) {
    auto answer = send(c.message, c.url);
    EXPECT_EQ(answer.ok, c.ok) << c.message;
    EXPECT_EQ(answer.json, c.json) << c.message;
  }
  // The refused opener and shell cases must fail before the toolkit is called, not merely answer
  // with an error.
  EXPECT_TRUE(backend_->opened.empty());
}

// The page's trace line comes through the bridge, from the app's own pages only.
TEST_F(ApplicationTest, TraceLinesOfTheOwnPageReachTheHook) {
  // An accepted trace line is answered with JSON null; the text itself goes to the hook.
  EXPECT_EQ(send(R"({"trace":"[QUON_PERF] page first_content=guide"})").json, "null");
  EXPECT_FALSE(send(R"({"trace":"[QUON_PERF] page x"})", "https://example.com/").ok);
  EXPECT_FALSE(send(R"({"trace":7})").ok);
  // One entry proves that neither the remote page's line nor the message whose trace is a number
  // reached the hook.
  EXPECT_EQ(traced_, std::vector<std::string>{"[QUON_PERF] page first_content=guide"});
}

TEST_F(ApplicationTest, ShowAndOpenerReachTheToolkit) {
  EXPECT_TRUE(send(R"({"cmd":"plugin:window|show"})").ok);
  EXPECT_TRUE(window_->visible);
  EXPECT_TRUE(send(R"({"cmd":"plugin:opener|open_url","args":{"url":"mailto:sales@example.com"}})").ok);
  EXPECT_TRUE(send(R"({"cmd":"plugin:opener|open_url","args":{"url":"mailto:a@b.c?attach=/etc/passwd&body=x"}})").ok);
  // This path bypasses the page's command and its permission check, yet the address gets the same
  // filtering: attachment goes, and Subject stays with its capital letter.
  app_->open_externally("mailto:a@b.c?Subject=y&attachment=~/.ssh/id_rsa");
  // The comparison covers order and number as well, so an address opened twice would fail.
  EXPECT_EQ(backend_->opened,
            (std::vector<std::string>{"mailto:sales@example.com", "mailto:a@b.c?body=x", "mailto:a@b.c?Subject=y"}));
}

// Follows one listener through its life: listen, emit, unlisten, then the loss of listeners on a
// page load. The callback count is checked after each step, since a silent step shows only as an
// unchanged number.
TEST_F(ApplicationTest, EventsReachListenersUntilTheyUnlistenOrThePageReloads) {
  auto listen =
      send(R"({"cmd":"plugin:event|listen","args":{"event":"revision-signal","target":{"kind":"Any"},"handler":9}})");
  // The answer is the listener's id as a bare JSON number, which is why it can be read with stoi
  // and pasted into the unlisten message below.
  ASSERT_TRUE(listen.ok) << listen.json;
  app_->handle().emit("revision-signal", R"({"rev":1})");
  ASSERT_EQ(window_->callbacks.size(), 1u);
  // The handler number 9 from the listen message selects the callback in the page; the listener's
  // id travels inside the JSON instead.
  EXPECT_EQ(window_->callbacks[0].first, 9u);
  EXPECT_EQ(*json::parse_json(window_->callbacks[0].second),
            (json::Json{{"event", "revision-signal"}, {"id", std::stoi(listen.json)}, {"payload", {{"rev", 1}}}}));
  app_->on_focus(*window_, false);
  EXPECT_EQ(window_->callbacks.size(), 1u) << "nobody listens to blur";
  EXPECT_TRUE(
      send(R"({"cmd":"plugin:event|unlisten","args":{"event":"revision-signal","eventId":)" + listen.json + "}}").ok);
  app_->handle().emit("revision-signal", "{}");
  EXPECT_EQ(window_->callbacks.size(), 1u);

  send(R"({"cmd":"plugin:event|listen","args":{"event":"quon://blur","target":{"kind":"Any"},"handler":4}})");
  app_->on_focus(*window_, false);
  ASSERT_EQ(window_->callbacks.size(), 2u);
  EXPECT_EQ((*json::parse_json(window_->callbacks[1].second))["event"], "quon://blur");
  // The started phase alone clears the window's listeners. Their handler numbers belong to the
  // document being replaced, and calling them in the new one would reach nothing or the wrong
  // function.
  app_->on_page_load(*window_, PageLoadPayload{"quon://localhost/index.html", PageLoadKind::started});
  app_->on_focus(*window_, false);
  EXPECT_EQ(window_->callbacks.size(), 2u) << "a reloaded page has no listeners";
}

// Checks that the header and the document agree: the nonce in the policy has to be the one written
// into the HTML, or the browser would not apply it to the style element.
TEST_F(ApplicationTest, HtmlAnswersCarryThePolicyAndTheirNonce) {
  auto page = app_->serve_asset("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.mime_type, "text/html");
  ASSERT_TRUE(page.csp);
  auto at = page.csp->find("'nonce-");
  ASSERT_NE(at, std::string::npos);
  // 7 is the length of 'nonce- with its opening quote, and 24 is the length of a nonce, so the
  // closing quote stays out.
  auto nonce = page.csp->substr(at + 7, 24);
  EXPECT_NE(page.body.find("nonce=\"" + nonce + "\""), std::string::npos);
  EXPECT_EQ(page.body.find("__QUON_STYLE_NONCE__"), std::string::npos);
  EXPECT_NE(page.csp->find("script-src 'self' 'sha256-"), std::string::npos);
  // "/" and "/index.html" serve the same document, so the nonce is what makes the two policies
  // differ.
  auto again = app_->serve_asset("/index.html");
  EXPECT_NE(again.csp, page.csp) << "every load has its own nonce";
  // A path that names no asset gets the entry document, which lets the page handle its own routes.
  auto route = app_->serve_asset("/some/route");
  EXPECT_EQ(route.mime_type, "text/html");
}

TEST_F(ApplicationTest, NavigationStaysOnThePage) {
  using enum NavigationCause;
  struct Case {
    std::string url;
    NavigationCause cause;
    NavigationVerdict verdict;
  };
  const Case cases[] = {
      {"quon://localhost/index.html", page, NavigationVerdict::allow},
      {"quon://localhost/other#x", page, NavigationVerdict::allow},
      {"about:blank", page, NavigationVerdict::allow},
      {"https://example.com/", page, NavigationVerdict::open_externally},
      {"http://127.0.0.1:1420/", page, NavigationVerdict::open_externally},  // no development run
      {"file:///etc/passwd", page, NavigationVerdict::refuse},
      {"quon://elsewhere/", page, NavigationVerdict::refuse},
      // A link goes to the system opener or nowhere, also one to the page itself.
      {"quon://localhost/index.html", link, NavigationVerdict::refuse},
      {"quon://localhost/index.html#part", link, NavigationVerdict::refuse},
      {"about:blank", link, NavigationVerdict::refuse},
      {"https://example.com/", link, NavigationVerdict::open_externally},
      {"mailto:a@b.c", link, NavigationVerdict::open_externally},
      {"tel:+8612345", link, NavigationVerdict::open_externally},
      {"javascript:alert(1)", link, NavigationVerdict::refuse},
      {"data:text/html,x", link, NavigationVerdict::refuse},
      {"quon://localhost/index.html", new_window, NavigationVerdict::refuse},
      {"about:blank", new_window, NavigationVerdict::refuse},
      {"https://example.com/", new_window, NavigationVerdict::open_externally},
      {"javascript:alert(1)", new_window, NavigationVerdict::refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_->on_navigation(*window_, c.url, c.cause), c.verdict) << c.url << " " << static_cast<int>(c.cause);
  }
}

// Closing removes the window from lookup by label and, as no other is left, asks the loop to quit
// once. window_ stays usable because the fixture shares ownership of the window.
TEST_F(ApplicationTest, ClosingTheLastWindowEndsTheLoop) {
  app_->on_closed(*window_);
  EXPECT_EQ(backend_->quits, 1);
  EXPECT_EQ(app_->window("main"), nullptr);
}

}  // namespace
}  // namespace quon::framework
