/*
 * Sends HTTP requests through libcurl and streams the answers. Client::send takes a Slot from the
 * pool, wraps it in an Exchange, and runs start and await_headers once per hop until an answer is
 * final; the Response then owns the Exchange. The body moves only while the caller asks for
 * chunks, since pump drives libcurl on the calling thread. Destroying the Exchange returns the
 * Slot, so a later request can reuse its open connections.
 */
#include "http_client/client.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "http_client/curl_global.hpp"
#include "http_client/transfer.hpp"

namespace quon::http_client {

namespace {

using detail::Clock;
using detail::make_error;

// How many idle transfer contexts (each with its warm connections) a client keeps.
constexpr std::size_t kMaxIdleSlots = 32;
// Bodies of redirects this small are read to the end so their connection can be reused.
constexpr curl_off_t kDrainableRedirectBody = 64 * 1024;

// Ends the process, because the Client constructor that leads here has no error value to return.
[[noreturn]] void client_build_failed(std::string_view client) {
  std::fprintf(stderr, "HTTP 客户端 %.*s 构建失败：只有 TLS 后端无法初始化才会导致此错误\n",
               static_cast<int>(client.size()), client.data());
  std::abort();
}

void init_curl_once(std::string_view client) {
  if (!curl_global_ready()) client_build_failed(client);
}

}  // namespace

// A transfer context: one multi handle, which owns the connection cache, and its one easy handle.
struct Slot {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  // The easy handle goes first, as libcurl asks. Either pointer may be null when take() could
  // create only one of the two.
  ~Slot() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

// Held by shared pointer from the Client and from each Exchange, so a Response that outlives its
// Client can still give its Slot back.
struct Client::Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<Slot>> idle;

  std::unique_ptr<Slot> take() {
    {
      std::lock_guard lock(mutex);
      // The slot returned last is taken first, as its connections are the likeliest to be still
      // open.
      if (!idle.empty()) {
        auto slot = std::move(idle.back());
        idle.pop_back();
        return slot;
      }
    }
    auto slot = std::make_unique<Slot>();
    slot->multi = curl_multi_init();
    slot->easy = curl_easy_init();
    // The Slot destructor frees whichever handle was created.
    if (!slot->multi || !slot->easy) return nullptr;
    return slot;
  }

  void give_back(std::unique_ptr<Slot> slot) {
    std::lock_guard lock(mutex);
    // A slot beyond the limit is destroyed, and its connections are closed with it.
    if (idle.size() < kMaxIdleSlots) idle.push_back(std::move(slot));
  }
};

struct Response::Exchange {
  struct Wake {
    CURLM* multi;
    // curl_multi_wakeup may be called from another thread. It only ends the poll; pump then sees
    // the stop request and reports the abort.
    void operator()() const { curl_multi_wakeup(multi); }
  };

  std::shared_ptr<Client::Pool> pool;
  std::unique_ptr<Slot> slot;
  std::stop_token stop;
  std::size_t max_body = kMaxBodyBytes;
  std::optional<std::stop_callback<Wake>> on_stop;
  detail::HopSetup setup;
  bool attached = false;

  std::string url;
  detail::HeadReader head;
  std::string pending;
  bool finished = false;
  CURLcode result = CURLE_OK;

  Exchange(std::shared_ptr<Client::Pool> p, std::unique_ptr<Slot> s, std::stop_token token)
      : pool(std::move(p)), slot(std::move(s)), stop(std::move(token)) {
    on_stop.emplace(stop, Wake{slot->multi});
  }

  ~Exchange() {
    // The order matters. Resetting the callback waits for one that is running on another thread,
    // so no wakeup can reach a multi handle that is already back in the pool. Detaching comes
    // before the return so that an idle slot holds no attached transfer.
    on_stop.reset();
    detach();
    if (slot) pool->give_back(std::move(slot));
  }

  // The handle leaves the multi before setup is released, because libcurl may use what setup holds
  // while the transfer is attached. Calling this twice is harmless.
  void detach() {
    if (attached) curl_multi_remove_handle(slot->multi, slot->easy);
    attached = false;
    setup.release();
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    static_cast<Exchange*>(user)->head.take_line(std::string_view(data, size * count));
    // libcurl treats any other count as a write error and fails the transfer.
    return size * count;
  }

  // Runs inside curl_multi_perform and only collects bytes; next_chunk hands them out, and the
  // size limit is applied in Response::bytes.
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    self->pending.append(data, size * count);
    return size * count;
  }

  // Used again for each hop, so everything left from the previous answer is cleared first. The url
  // kept here is therefore that of the last hop.
  std::expected<void, Error> start(const Hop& hop, std::optional<Clock::time_point> deadline) {
    detach();
    url = hop.url;
    head.reset();
    pending.clear();
    finished = false;
    result = CURLE_OK;

    CURL* easy = slot->easy;
    if (auto configured = detail::configure_hop(easy, hop, deadline, setup); !configured) return configured;
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
    // libcurl keeps this raw address, so the Exchange must not move. Moving a Response moves only
    // the pointer to it.
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);

    if (CURLMcode mc = curl_multi_add_handle(slot->multi, easy); mc != CURLM_OK) {
      return std::unexpected(make_error(ErrorKind::transport, curl_multi_strerror(mc)));
    }
    attached = true;
    return {};
  }

  Error transfer_error() const { return detail::transfer_error(result, setup.error_buffer); }

  // Drives the transfer until `ready` holds or it ends; an abort ends the wait at once.
  template <class Ready>
  std::expected<void, Error> pump(Ready ready) {
    for (;;) {
      // Tested before the stop request, so data that has already arrived is still delivered after
      // an abort.
      if (ready() || finished) return {};
      if (stop.stop_requested()) return std::unexpected(make_error(ErrorKind::aborted, "request aborted"));
      int running = 0;
      if (CURLMcode mc = curl_multi_perform(slot->multi, &running); mc != CURLM_OK) {
        return std::unexpected(make_error(ErrorKind::transport, curl_multi_strerror(mc)));
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(slot->multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == slot->easy) {
          finished = true;
          result = msg->data.result;
        }
      }
      // Tested again before waiting, as curl_multi_perform may just have delivered what is needed
      // and the poll could then idle for up to a second.
      if (ready() || finished) return {};
      curl_multi_poll(slot->multi, nullptr, 0, 1000, nullptr);
    }
  }

  std::expected<void, Error> await_headers() {
    if (auto pumped = pump([this] { return head.done; }); !pumped) return pumped;
    // Once the head is in, a broken body is the reader's failure, not the sender's.
    if (head.done) return {};
    if (finished && result != CURLE_OK) return std::unexpected(transfer_error());
    // The transfer ended without an error, yet no complete head arrived.
    if (!head.done) return std::unexpected(make_error(ErrorKind::transport, "connection closed before an answer"));
    return {};
  }

  // Gives a chunk, an empty optional at the end of the body, or an error. Bytes that arrived
  // before a failure are handed out first and the error follows on the next call.
  std::expected<std::optional<std::string>, Error> next_chunk() {
    if (pending.empty()) {
      if (auto pumped = pump([this] { return !pending.empty(); }); !pumped) return std::unexpected(pumped.error());
    }
    if (!pending.empty()) return std::optional<std::string>(std::exchange(pending, {}));
    if (result != CURLE_OK) return std::unexpected(transfer_error());
    detach();
    return std::optional<std::string>();
  }

  std::optional<std::string> redirect_location() const {
    char* location = nullptr;
    // libcurl gives the absolute target of a redirect it did not follow itself. The text belongs
    // to the handle, so it is copied.
    if (curl_easy_getinfo(slot->easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) return std::nullopt;
    return std::string(location);
  }

  // Reads a small redirect body to its end so that its connection stays usable.
  void drain_redirect_body() {
    curl_off_t length = -1;
    curl_easy_getinfo(slot->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // The length is -1 when the server gave none; such a body is left unread, like one that is too
    // large.
    if (length < 0 || length > kDrainableRedirectBody) return;
    while (true) {
      auto chunk = next_chunk();
      // A read error is dropped here, since the next hop starts in either case.
      if (!chunk || !*chunk) return;
    }
  }
};

Response::Response(std::unique_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
// These members are defined here because unique_ptr needs the complete Exchange type to destroy
// it.
Response::~Response() = default;

int Response::status() const { return exchange_->head.status; }
const Headers& Response::headers() const { return exchange_->head.headers; }
const std::string& Response::url() const { return exchange_->url; }

std::vector<std::string> Response::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& header : exchange_->head.headers) {
    if (iequals(header.name, name)) values.push_back(header.value);
  }
  return values;
}

std::optional<std::string> Response::header(std::string_view name) const {
  return detail::header_value(exchange_->head.headers, name);
}

std::expected<std::optional<std::string>, Error> Response::next_chunk() { return exchange_->next_chunk(); }

std::expected<std::string, Error> Response::bytes() {
  curl_off_t length = -1;
  curl_easy_getinfo(exchange_->slot->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  const std::size_t limit = exchange_->max_body;
  // A declared length over the limit is refused before any more of the body is read. The running
  // check below is still needed, as the length may be absent or may count compressed bytes.
  if (length > static_cast<curl_off_t>(limit)) return std::unexpected(detail::body_too_large(limit));
  std::string body;
  if (length > 0) body.reserve(static_cast<std::size_t>(length));
  for (;;) {
    auto chunk = exchange_->next_chunk();
    if (!chunk) return std::unexpected(chunk.error());
    if (!*chunk) return body;
    // With a limit of 10, chunks of 6 and 4 pass, while 6 and 5 are refused before the second is
    // added.
    if (body.size() + (*chunk)->size() > limit) return std::unexpected(detail::body_too_large(limit));
    body += **chunk;
  }
}

std::expected<std::string, Error> Response::text() {
  auto raw = bytes();
  if (!raw) return raw;
  return detail::body_text(*raw, exchange_->head.headers);
}

Client::Client(RedirectPolicy policy) : pool_(std::make_shared<Pool>()), policy_(policy) {
  // Handles are first created in take(), so libcurl's global setup is checked before any exist.
  init_curl_once(policy == RedirectPolicy::none ? "no_redirect" : "default_redirect");
}

Client::~Client() = default;

std::expected<Response, Error> Client::send(Request request, std::stop_token stop) {
  std::optional<Clock::time_point> deadline;
  // Fixed once, before the loop, so a chain of redirects cannot extend the time allowed.
  if (request.timeout) deadline = Clock::now() + *request.timeout;
  auto slot = pool_->take();
  if (!slot) return std::unexpected(make_error(ErrorKind::transport, "cannot create a transfer handle"));
  // From here the Exchange owns the slot, and every early return gives it back to the pool.
  auto exchange = std::make_unique<Response::Exchange>(pool_, std::move(slot), std::move(stop));
  exchange->max_body = request.max_body_bytes;

  Hop hop{std::move(request.method), std::move(request.url), std::move(request.headers), std::move(request.body)};
  for (int redirects = 0;; ++redirects) {
    if (auto started = exchange->start(hop, deadline); !started) return std::unexpected(started.error());
    if (auto head = exchange->await_headers(); !head) return std::unexpected(head.error());
    // An error ends the request, an empty value makes this answer the final one, and a hop is
    // followed. redirects counts the hops already followed.
    auto next = next_hop(hop, exchange->head.status, exchange->redirect_location(), policy_, redirects);
    if (!next) {
      ErrorKind kind = redirects >= kMaxRedirects ? ErrorKind::too_many_redirects : ErrorKind::invalid_request;
      return std::unexpected(make_error(kind, next.error()));
    }
    if (!*next) return Response(std::move(exchange));
    // Must run before the next start(), which detaches the transfer and discards what is left of
    // this body.
    exchange->drain_redirect_body();
    hop = std::move(**next);
  }
}

// Never destroyed: a detached task may still be sending while the process exits.
Client& no_redirect_client() {
  static Client& client = *new Client(RedirectPolicy::none);
  return client;
}

Client& default_redirect_client() {
  static Client& client = *new Client(RedirectPolicy::follow);
  return client;
}

}  // namespace quon::http_client
