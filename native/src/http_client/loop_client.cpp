#include "http_client/loop_client.hpp"

#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "http_client/curl_global.hpp"
#include "http_client/transfer.hpp"

namespace quon::http_client {

namespace {

using detail::Clock;
using detail::make_error;

// Easy handles kept for the next requests; the connections live in the multi handle.
constexpr std::size_t kSpareEasyHandles = 8;

}  // namespace

std::optional<std::string> BufferedResponse::header(std::string_view name) const {
  return detail::header_value(headers, name);
}

std::expected<std::string, Error> BufferedResponse::text() const {
  if (!body) return std::unexpected(body.error());
  return detail::body_text(*body, headers);
}

// One multi handle driven by the loop's context. Everything here runs on the thread that owns the
// context.
struct LoopClient::Impl {
  struct Transfer {
    CURL* easy = nullptr;
    Hop hop;
    std::optional<Clock::time_point> deadline;
    std::size_t max_body = kMaxBodyBytes;
    int redirects = 0;
    detail::HopSetup setup;
    detail::HeadReader head;
    std::string body;
    std::optional<Error> body_error;
    Done done;
  };

  // One source of the loop's context carries libcurl's sockets (as its descriptors) and its
  // timer, so watching changes cost no allocation.
  struct Source {
    GSource base;
    Impl* owner;
    // When libcurl next wants to act, in the loop's clock (microseconds); -1 for never.
    gint64 due;
  };
  // Changing what the source watches wakes the loop once more, so a kept connection stays
  // registered between requests (`wanted` false).
  struct Watch {
    curl_socket_t fd;
    gpointer tag;
    int events;
    bool wanted;
  };

  GMainContext* context = nullptr;
  CURLM* multi = nullptr;
  GSource* source = nullptr;
  std::vector<Watch> watches;
  std::vector<CURL*> spare;
  std::vector<Transfer*> transfers;
  bool dispatching = false;

  explicit Impl(GMainContext* loop_context) : context(g_main_context_ref(loop_context)) {
    if (!curl_global_ready()) {
      std::fprintf(stderr, "HTTP 客户端 loop 构建失败：只有 TLS 后端无法初始化才会导致此错误\n");
      std::abort();
    }
    multi = curl_multi_init();
    if (!multi) std::abort();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    static GSourceFuncs funcs{&Impl::prepare, &Impl::check, &Impl::dispatch, nullptr, nullptr, nullptr};
    source = g_source_new(&funcs, sizeof(Source));
    reinterpret_cast<Source*>(source)->owner = this;
    reinterpret_cast<Source*>(source)->due = -1;
    g_source_set_name(source, "quon http loop client");
    // A source that may not recurse has its descriptors taken out of the poll while it
    // dispatches, and putting them back wakes the loop for one more empty turn: twice or three
    // times a request. Nothing run from it iterates the loop (dispatch guards against it).
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, context);
  }

  ~Impl() {
    for (auto* transfer : transfers) {
      curl_multi_remove_handle(multi, transfer->easy);
      curl_easy_cleanup(transfer->easy);
      delete transfer;
    }
    for (auto* easy : spare) curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    g_source_destroy(source);
    g_source_unref(source);
    g_main_context_unref(context);
  }

  // Runs fn on a later turn of the loop.
  void later(std::function<void()> fn) {
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(idle, context);
    g_source_unref(idle);
  }

  void send(Request request, Done done) {
    auto* transfer = new Transfer;
    if (spare.empty()) {
      transfer->easy = curl_easy_init();
    } else {
      transfer->easy = spare.back();
      spare.pop_back();
    }
    if (request.timeout) transfer->deadline = Clock::now() + *request.timeout;
    transfer->max_body = request.max_body_bytes;
    transfer->hop =
        Hop{std::move(request.method), std::move(request.url), std::move(request.headers), std::move(request.body)};
    transfer->done = std::move(done);
    transfers.push_back(transfer);
    if (!transfer->easy) {
      later(
          [this, transfer] { finish(transfer, make_error(ErrorKind::transport, "cannot create a transfer handle")); });
      return;
    }
    if (auto started = start(transfer); !started) {
      later([this, transfer, error = started.error()] { finish(transfer, error); });
      return;
    }
    // Connect and send now rather than on the loop's next turn. Whatever ended already is
    // concluded on that turn, so that done never runs inside send.
    int running = 0;
    curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    if (static_cast<std::size_t>(running) < transfers.size()) later([this] { conclude_ended(); });
  }

  std::expected<void, Error> start(Transfer* transfer) {
    transfer->head.reset();
    transfer->body.clear();
    transfer->body_error.reset();
    CURL* easy = transfer->easy;
    if (auto configured = detail::configure_hop(easy, transfer->hop, transfer->deadline, transfer->setup);
        !configured) {
      return configured;
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
    if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) {
      return std::unexpected(make_error(ErrorKind::transport, curl_multi_strerror(mc)));
    }
    return {};
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const bool was_done = transfer->head.done;
    transfer->head.take_line(std::string_view(data, size * count));
    if (!was_done && transfer->head.done) {
      curl_off_t length = -1;
      curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length > static_cast<curl_off_t>(transfer->max_body)) {
        transfer->body_error = detail::body_too_large(transfer->max_body);
        return 0;
      }
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->body.size() + size * count > transfer->max_body) {
      transfer->body_error = detail::body_too_large(transfer->max_body);
      return 0;
    }
    transfer->body.append(data, size * count);
    return size * count;
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<Impl*>(user);
    auto watch = std::find_if(self->watches.begin(), self->watches.end(), [fd](const Watch& w) { return w.fd == fd; });
    if (what == CURL_POLL_REMOVE) {
      if (watch != self->watches.end()) watch->wanted = false;
      return 0;
    }
    int events = 0;
    if (what & CURL_POLL_IN) events |= G_IO_IN;
    if (what & CURL_POLL_OUT) events |= G_IO_OUT;
    if (watch == self->watches.end()) {
      gpointer tag = g_source_add_unix_fd(self->source, fd, static_cast<GIOCondition>(events));
      self->watches.push_back(Watch{fd, tag, events, true});
      return 0;
    }
    watch->wanted = true;
    if (watch->events != events) {
      g_source_modify_unix_fd(self->source, watch->tag, static_cast<GIOCondition>(events));
      watch->events = events;
    }
    return 0;
  }

  // libcurl's timer is read before every poll rather than set as the source's ready time:
  // setting a ready time wakes the loop for one more turn each time, whatever the value.
  static gboolean prepare(GSource* source, gint* timeout) {
    auto* own = reinterpret_cast<Source*>(source);
    long timeout_ms = -1;
    curl_multi_timeout(own->owner->multi, &timeout_ms);
    if (timeout_ms < 0) {
      own->due = -1;
      *timeout = -1;
      return FALSE;
    }
    timeout_ms = std::min<long>(timeout_ms, G_MAXINT);
    own->due = g_source_get_time(source) + gint64{timeout_ms} * 1000;
    *timeout = static_cast<gint>(timeout_ms);
    return timeout_ms == 0;
  }

  static bool timer_due(GSource* source) {
    const gint64 due = reinterpret_cast<Source*>(source)->due;
    return due >= 0 && due <= g_source_get_time(source);
  }

  // The descriptors that polled ready make the loop dispatch by themselves.
  static gboolean check(GSource* source) { return timer_due(source); }

  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    Impl* self = reinterpret_cast<Source*>(source)->owner;
    // libcurl refuses to be called from its own callbacks; a loop run from inside one (none
    // is) finds the work waiting for this turn to end.
    if (self->dispatching) return G_SOURCE_CONTINUE;
    self->dispatching = true;
    // libcurl may change the watches while it acts: take what is ready first.
    std::vector<std::pair<curl_socket_t, int>> ready;
    std::erase_if(self->watches, [&](const Watch& watch) {
      GIOCondition condition = g_source_query_unix_fd(source, watch.tag);
      if (!condition) return false;
      // A kept connection that speaks between requests is closing, and a closed descriptor
      // would be reported at every turn: libcurl finds out for itself when it looks again.
      if (!watch.wanted || (condition & G_IO_NVAL)) {
        g_source_remove_unix_fd(source, watch.tag);
        return true;
      }
      int events = 0;
      // A peer that hung up may still have sent the rest of the answer: libcurl reads to the end.
      if (condition & (G_IO_IN | G_IO_HUP)) events |= CURL_CSELECT_IN;
      if (condition & G_IO_OUT) events |= CURL_CSELECT_OUT;
      if (condition & G_IO_ERR) events |= CURL_CSELECT_ERR;
      ready.emplace_back(watch.fd, events);
      return false;
    });
    const bool timed_out = timer_due(source);
    int running = 0;
    for (auto [fd, events] : ready) curl_multi_socket_action(self->multi, fd, events, &running);
    if (timed_out) curl_multi_socket_action(self->multi, CURL_SOCKET_TIMEOUT, 0, &running);
    self->conclude_ended();
    self->dispatching = false;
    return G_SOURCE_CONTINUE;
  }

  void conclude_ended() {
    std::vector<std::pair<Transfer*, CURLcode>> ended;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* transfer = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &transfer);
      if (transfer) ended.emplace_back(transfer, msg->data.result);
    }
    for (auto [transfer, result] : ended) {
      curl_multi_remove_handle(multi, transfer->easy);
      conclude(transfer, result);
    }
  }

  // The head decides: a redirect to follow starts the next hop, anything else is the answer.
  void conclude(Transfer* transfer, CURLcode result) {
    if (!transfer->head.done) {
      finish(transfer, result != CURLE_OK ? detail::transfer_error(result, transfer->setup.error_buffer)
                                          : make_error(ErrorKind::transport, "connection closed before an answer"));
      return;
    }
    char* location = nullptr;
    std::optional<std::string> resolved;
    if (curl_easy_getinfo(transfer->easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      resolved = location;
    }
    auto next = next_hop(transfer->hop, transfer->head.status, resolved, RedirectPolicy::follow, transfer->redirects);
    if (!next) {
      ErrorKind kind =
          transfer->redirects >= kMaxRedirects ? ErrorKind::too_many_redirects : ErrorKind::invalid_request;
      finish(transfer, make_error(kind, next.error()));
      return;
    }
    if (*next) {
      transfer->hop = std::move(**next);
      ++transfer->redirects;
      if (auto started = start(transfer); !started) finish(transfer, started.error());
      return;
    }
    BufferedResponse response;
    response.status = transfer->head.status;
    response.headers = std::move(transfer->head.headers);
    response.url = transfer->hop.url;
    if (transfer->body_error) {
      response.body = std::unexpected(*transfer->body_error);
    } else if (result != CURLE_OK) {
      response.body = std::unexpected(detail::transfer_error(result, transfer->setup.error_buffer));
    } else {
      response.body = std::move(transfer->body);
    }
    finish(transfer, std::move(response));
  }

  // Frees the transfer before its caller hears of it: the caller may send again at once.
  void finish(Transfer* transfer, std::expected<BufferedResponse, Error> outcome) {
    std::erase(transfers, transfer);
    if (transfer->easy) {
      if (spare.size() < kSpareEasyHandles) {
        curl_easy_reset(transfer->easy);
        spare.push_back(transfer->easy);
      } else {
        curl_easy_cleanup(transfer->easy);
      }
    }
    Done done = std::move(transfer->done);
    delete transfer;
    done(std::move(outcome));
  }
  void finish(Transfer* transfer, Error error) {
    finish(transfer, std::expected<BufferedResponse, Error>(std::unexpected(std::move(error))));
  }
};

LoopClient::LoopClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopClient::~LoopClient() = default;

LoopClient* LoopClient::current() {
  GMainContext* context = g_main_context_get_thread_default();
  if (!context) context = g_main_context_default();
  if (!g_main_context_is_owner(context)) return nullptr;
  // One client per context, kept for the life of the process: a context may run again later,
  // and it holds the context so that its address is never taken by another.
  static std::mutex mutex;
  static auto* clients = new std::vector<std::pair<GMainContext*, LoopClient*>>;
  std::lock_guard lock(mutex);
  for (auto& [owner, client] : *clients) {
    if (owner == context) return client;
  }
  auto* client = new LoopClient(std::make_unique<Impl>(context));
  clients->emplace_back(context, client);
  return client;
}

void LoopClient::send(Request request, Done done) { impl_->send(std::move(request), std::move(done)); }

}  // namespace quon::http_client
