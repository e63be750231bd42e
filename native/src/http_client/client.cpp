#include "http_client/client.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "http_client/charset.hpp"
#include "http_client/curl_global.hpp"

namespace quon::http_client {

namespace {

using Clock = std::chrono::steady_clock;

// How many idle transfer contexts (each with its warm connections) a client keeps.
constexpr std::size_t kMaxIdleSlots = 32;
// Bodies of redirects this small are read to the end so their connection can be reused.
constexpr curl_off_t kDrainableRedirectBody = 64 * 1024;

[[noreturn]] void client_build_failed(std::string_view client) {
  std::fprintf(stderr, "HTTP 客户端 %.*s 构建失败：只有 TLS 后端无法初始化才会导致此错误\n",
               static_cast<int>(client.size()), client.data());
  std::abort();
}

void init_curl_once(std::string_view client) {
  if (!curl_global_ready()) client_build_failed(client);
}

Error make_error(ErrorKind kind, std::string message) { return Error{kind, std::move(message)}; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Strict parsing: an absolute http or https URL, no scheme guessed.
std::expected<UrlHandle, Error> parse_url(const std::string& url) {
  UrlHandle handle(curl_url());
  if (!handle) return std::unexpected(make_error(ErrorKind::invalid_request, "out of memory"));
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    return std::unexpected(
        make_error(ErrorKind::invalid_request, "invalid URL \"" + url + "\": " + curl_url_strerror(rc)));
  }
  char* scheme = nullptr;
  curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0);
  std::string s = scheme ? scheme : "";
  curl_free(scheme);
  if (!iequals(s, "http") && !iequals(s, "https")) {
    return std::unexpected(make_error(ErrorKind::invalid_request, "URL scheme is not http or https: " + url));
  }
  return handle;
}

}  // namespace

// A transfer context: one multi handle, which owns the connection cache, and its one easy handle.
struct Slot {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  ~Slot() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

struct Client::Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<Slot>> idle;

  std::unique_ptr<Slot> take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto slot = std::move(idle.back());
        idle.pop_back();
        return slot;
      }
    }
    auto slot = std::make_unique<Slot>();
    slot->multi = curl_multi_init();
    slot->easy = curl_easy_init();
    if (!slot->multi || !slot->easy) return nullptr;
    return slot;
  }

  void give_back(std::unique_ptr<Slot> slot) {
    std::lock_guard lock(mutex);
    if (idle.size() < kMaxIdleSlots) idle.push_back(std::move(slot));
  }
};

struct Response::Exchange {
  struct Wake {
    CURLM* multi;
    void operator()() const { curl_multi_wakeup(multi); }
  };

  std::shared_ptr<Client::Pool> pool;
  std::unique_ptr<Slot> slot;
  std::stop_token stop;
  std::optional<std::stop_callback<Wake>> on_stop;
  UrlHandle url_handle;
  curl_slist* header_list = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  bool attached = false;

  std::string url;
  int status = 0;
  Headers headers;
  bool headers_done = false;
  std::string pending;
  bool finished = false;
  CURLcode result = CURLE_OK;

  Exchange(std::shared_ptr<Client::Pool> p, std::unique_ptr<Slot> s, std::stop_token token)
      : pool(std::move(p)), slot(std::move(s)), stop(std::move(token)) {
    on_stop.emplace(stop, Wake{slot->multi});
  }

  ~Exchange() {
    on_stop.reset();
    detach();
    if (slot) pool->give_back(std::move(slot));
  }

  void detach() {
    if (attached) curl_multi_remove_handle(slot->multi, slot->easy);
    attached = false;
    if (header_list) curl_slist_free_all(header_list);
    header_list = nullptr;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new header block (after a 1xx answer, or the first one).
      self->headers.clear();
      std::size_t space = line.find(' ');
      self->status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
      return size * count;
    }
    std::string_view content = trim(line);
    if (content.empty()) {
      if (self->status >= 200) self->headers_done = true;
      return size * count;
    }
    std::size_t colon = content.find(':');
    if (colon != std::string_view::npos) {
      self->headers.push_back(
          Header{std::string(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1)))});
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    self->pending.append(data, size * count);
    return size * count;
  }

  std::expected<void, Error> start(const Hop& hop, std::optional<Clock::time_point> deadline) {
    detach();
    url = hop.url;
    status = 0;
    headers.clear();
    headers_done = false;
    pending.clear();
    finished = false;
    result = CURLE_OK;
    error_buffer[0] = '\0';

    auto parsed = parse_url(hop.url);
    if (!parsed) return std::unexpected(parsed.error());
    url_handle = std::move(*parsed);
    for (const auto& header : hop.headers) {
      if (!is_valid_header_value(header.value)) {
        return std::unexpected(
            make_error(ErrorKind::invalid_request, "invalid value for header " + header.name + ": control character"));
      }
    }

    CURL* easy = slot->easy;
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_CURLU, url_handle.get());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return std::unexpected(make_error(ErrorKind::timed_out, "operation timed out"));
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }

    bool has_content_type = false;
    for (const auto& header : hop.headers) {
      if (iequals(header.name, "Content-Type")) has_content_type = true;
      std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
      header_list = curl_slist_append(header_list, line.c_str());
    }
    // The client adds no headers of its own beyond Host, Accept and the body's length.
    if (!has_content_type) header_list = curl_slist_append(header_list, "Content-Type:");
    header_list = curl_slist_append(header_list, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);

    if (hop.method == "GET" && !hop.body) {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (hop.method == "HEAD" && !hop.body) {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (hop.body || hop.method == "POST") {
      const std::string empty;
      const std::string& body = hop.body ? *hop.body : empty;
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.data());
      if (hop.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }

    if (CURLMcode mc = curl_multi_add_handle(slot->multi, easy); mc != CURLM_OK) {
      return std::unexpected(make_error(ErrorKind::transport, curl_multi_strerror(mc)));
    }
    attached = true;
    return {};
  }

  Error transfer_error() const {
    std::string text = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(result));
    ErrorKind kind = result == CURLE_OPERATION_TIMEDOUT ? ErrorKind::timed_out : ErrorKind::transport;
    return make_error(kind, std::move(text));
  }

  // Drives the transfer until `ready` holds or it ends; an abort ends the wait at once.
  template <class Ready>
  std::expected<void, Error> pump(Ready ready) {
    for (;;) {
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
      if (ready() || finished) return {};
      curl_multi_poll(slot->multi, nullptr, 0, 1000, nullptr);
    }
  }

  std::expected<void, Error> await_headers() {
    if (auto pumped = pump([this] { return headers_done; }); !pumped) return pumped;
    // Once the head is in, a broken body is the reader's failure, not the sender's.
    if (headers_done) return {};
    if (finished && result != CURLE_OK) return std::unexpected(transfer_error());
    if (!headers_done) return std::unexpected(make_error(ErrorKind::transport, "connection closed before an answer"));
    return {};
  }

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
    if (curl_easy_getinfo(slot->easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) return std::nullopt;
    return std::string(location);
  }

  // Reads a small redirect body to its end so that its connection stays usable.
  void drain_redirect_body() {
    curl_off_t length = -1;
    curl_easy_getinfo(slot->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0 || length > kDrainableRedirectBody) return;
    while (true) {
      auto chunk = next_chunk();
      if (!chunk || !*chunk) return;
    }
  }
};

Response::Response(std::unique_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const { return exchange_->status; }
const Headers& Response::headers() const { return exchange_->headers; }
const std::string& Response::url() const { return exchange_->url; }

std::vector<std::string> Response::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& header : exchange_->headers) {
    if (iequals(header.name, name)) values.push_back(header.value);
  }
  return values;
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& header : exchange_->headers) {
    if (iequals(header.name, name)) return header.value;
  }
  return std::nullopt;
}

std::expected<std::optional<std::string>, Error> Response::next_chunk() { return exchange_->next_chunk(); }

std::expected<std::string, Error> Response::bytes() {
  const auto too_large = [] {
    return make_error(ErrorKind::body_too_large,
                      "response body larger than " + std::to_string(kMaxBodyBytes >> 20) + " MiB");
  };
  curl_off_t length = -1;
  curl_easy_getinfo(exchange_->slot->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length > static_cast<curl_off_t>(kMaxBodyBytes)) return std::unexpected(too_large());
  std::string body;
  if (length > 0) body.reserve(static_cast<std::size_t>(length));
  for (;;) {
    auto chunk = exchange_->next_chunk();
    if (!chunk) return std::unexpected(chunk.error());
    if (!*chunk) return body;
    if (body.size() + (*chunk)->size() > kMaxBodyBytes) return std::unexpected(too_large());
    body += **chunk;
  }
}

std::expected<std::string, Error> Response::text() {
  auto raw = bytes();
  if (!raw) return raw;
  auto content_type = header("Content-Type");
  return decode_body(*raw, content_type ? std::optional<std::string_view>(*content_type) : std::nullopt);
}

Client::Client(RedirectPolicy policy) : pool_(std::make_shared<Pool>()), policy_(policy) {
  init_curl_once(policy == RedirectPolicy::none ? "no_redirect" : "default_redirect");
}

Client::~Client() = default;

std::expected<Response, Error> Client::send(Request request, std::stop_token stop) {
  std::optional<Clock::time_point> deadline;
  if (request.timeout) deadline = Clock::now() + *request.timeout;
  auto slot = pool_->take();
  if (!slot) return std::unexpected(make_error(ErrorKind::transport, "cannot create a transfer handle"));
  auto exchange = std::make_unique<Response::Exchange>(pool_, std::move(slot), std::move(stop));

  Hop hop{std::move(request.method), std::move(request.url), std::move(request.headers), std::move(request.body)};
  for (int redirects = 0;; ++redirects) {
    if (auto started = exchange->start(hop, deadline); !started) return std::unexpected(started.error());
    if (auto head = exchange->await_headers(); !head) return std::unexpected(head.error());
    auto next = next_hop(hop, exchange->status, exchange->redirect_location(), policy_, redirects);
    if (!next) {
      ErrorKind kind = redirects >= kMaxRedirects ? ErrorKind::too_many_redirects : ErrorKind::invalid_request;
      return std::unexpected(make_error(kind, next.error()));
    }
    if (!*next) return Response(std::move(exchange));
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
