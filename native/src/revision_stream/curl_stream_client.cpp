/*
 * Opens HTTP streams with libcurl and lets the caller pull the body chunk by chunk. The client's
 * open prepares a transfer, waits for the head of the final response and returns the transfer,
 * which then serves next_chunk. Both waits go through one loop, drive, which runs curl on the
 * calling thread; curl's callbacks fill the status and the pending bytes that the loop tests. A
 * stop request from another thread wakes that loop. Failures before the head come back as texts
 * from open, later ones as BodyRead kinds.
 */
#include "revision_stream/curl_stream_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace quon::revision_stream {

namespace {

using Clock = std::chrono::steady_clock;

// Runs curl's global set-up once, even when several threads get here together; it has to precede
// the creation of any handle.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool usable_header_part(std::string_view text) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    // The casts matter because tolower is undefined for negative char values.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

std::string seconds_text(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // Whole seconds read as such: 15000 ms gives "15 s", while 1500 ms gives "1500 ms".
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

// Deadlines far in the future are capped so the addition cannot overflow.
Clock::time_point deadline_after(std::chrono::nanoseconds limit) {
  constexpr auto kFar = std::chrono::hours(24 * 365);
  return Clock::now() + std::min<std::chrono::nanoseconds>(limit, kFar);
}

// One request with its own multi handle. The callbacks run inside curl_multi_perform on the thread
// that calls drive, so the members need no lock, but two threads must not wait on the same
// transfer.
class CurlTransfer final : public StreamResponse {
 public:
  CurlTransfer() : multi_(curl_multi_init()), easy_(curl_easy_init()), url_(curl_url()) {}

  ~CurlTransfer() override {
    // The easy handle must leave the multi handle before either is cleaned up. The URL and the
    // header list go last, since the easy handle refers to them.
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    if (url_) curl_url_cleanup(url_);
    curl_slist_free_all(headers_);
  }

  // curl keeps pointers to this object and to errors_, so it must stay at one address.
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Sets up the transfer; an error text when the request cannot be formed.
  std::expected<void, std::string> prepare(const StreamRequest& request) {
    if (!multi_ || !easy_ || !url_) return std::unexpected("could not create an HTTP transfer");
    // Only absolute URLs: no guessing of a scheme for a bare host.
    if (auto rc = curl_url_set(url_, CURLUPART_URL, request.url.c_str(), 0); rc != CURLUE_OK) {
      return std::unexpected("invalid URL: " + std::string(curl_url_strerror(rc)));
    }
    for (const auto& [name, value] : request.headers) {
      // A line break would end the header and start another one of the sender's choosing.
      if (name.empty() || !usable_header_part(name) || !usable_header_part(value) ||
          name.find(':') != std::string::npos) {
        return std::unexpected("invalid value for header " + name);
      }
      // curl copies the line, so the temporary string may go.
      headers_ = curl_slist_append(headers_, (name + ": " + value).c_str());
    }
    curl_easy_setopt(easy_, CURLOPT_CURLU, url_);
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    // At most ten redirects are followed; one more makes the transfer fail. The protocol lists
    // below hold the first request and each redirect to HTTP or HTTPS.
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for time-outs, which would disturb a program with several
    // threads.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errors_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (headers_) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    // This limit spans the whole transfer, body included, so it ends even a stream that is still
    // delivering. The limits of await_head and next_chunk bound a single wait.
    if (request.timeout) curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return std::unexpected("could not start an HTTP transfer");
    // Set only after success, so the destructor removes just a handle that was really added.
    added_ = true;
    return {};
  }

  // Waits for the final response head under one deadline, which redirects do not restart. Any HTTP
  // status counts as success here; the caller judges it through status(). Body bytes that arrive
  // along with the head stay in pending_ for the first next_chunk.
  std::expected<void, std::string> await_head(std::stop_token stop, std::chrono::nanoseconds limit) {
    switch (drive(stop, deadline_after(limit), [this] { return head_done_; })) {
      case Wait::Ready:
        return {};
      case Wait::Done:
        if (result_ != CURLE_OK) return std::unexpected(failure_text());
        // A final answer that left no blank header line behind (rare): take what curl saw.
        if (long code = 0; curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0) {
          status_ = static_cast<std::uint16_t>(code);
          head_done_ = true;
          return {};
        }
        return std::unexpected("the connection closed before a response arrived");
      case Wait::TimedOut:
        return std::unexpected("no response within " + seconds_text(limit));
      case Wait::Stopped:
        break;
    }
    return std::unexpected("request cancelled");
  }

  std::uint16_t status() const override { return status_; }

  // Returns all bytes gathered so far as one chunk, with no regard to line ends. Each call starts
  // a new deadline, so the limit bounds the silence between chunks. If the last 40 bytes arrive
  // together with the end, this call gives the chunk and the next one gives End or Failed.
  BodyRead next_chunk(std::stop_token stop, std::chrono::nanoseconds limit) override {
    switch (drive(stop, deadline_after(limit), [this] { return !pending_.empty(); })) {
      case Wait::Ready: {
        BodyRead read{BodyRead::Kind::Chunk, std::move(pending_)};
        // A moved-from string has unspecified content; without the clear, the emptiness test could
        // report old bytes as ready.
        pending_.clear();
        return read;
      }
      case Wait::Done:
        if (result_ == CURLE_OK) return {BodyRead::Kind::End, {}};
        return {BodyRead::Kind::Failed, failure_text()};
      case Wait::TimedOut:
        return {BodyRead::Kind::TimedOut, {}};
      case Wait::Stopped:
        break;
    }
    return {BodyRead::Kind::Stopped, {}};
  }

 private:
  enum class Wait { Ready, Done, TimedOut, Stopped };

  // Runs the transfer until `ready` holds, it finishes, the deadline passes or `stop` fires.
  template <class Ready>
  Wait drive(const std::stop_token& stop, Clock::time_point deadline, Ready ready) {
    // Ends a running poll at once. curl allows this call from another thread, and the callback's
    // destructor waits for a call in progress, so none outlasts this function.
    std::stop_callback wake(stop, [this] { curl_multi_wakeup(multi_); });
    for (;;) {
      // Tested before stop and before any transfer work, so data already held is handed out first.
      if (ready()) return Wait::Ready;
      if (done_) return Wait::Done;
      if (stop.stop_requested()) return Wait::Stopped;
      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          done_ = true;
          result_ = msg->data.result;
        }
      }
      // Tested again so that what this round brought is returned without polling, even if the
      // deadline has just passed.
      if (ready()) return Wait::Ready;
      if (done_) return Wait::Done;
      const auto now = Clock::now();
      if (now >= deadline) return Wait::TimedOut;
      // Rounded up, so 0.3 ms left waits 1 ms instead of spinning. The cap of 1000 also keeps the
      // value within int: a deadline one year away is 31,536,000,000 ms.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::clamp<long long>(left, 1, 1000)), nullptr);
    }
  }

  std::string failure_text() const {
    // curl's detailed message is preferred; the general text for the result code is used when
    // there is none.
    if (errors_[0] != '\0') return errors_;
    return curl_easy_strerror(result_);
  }

  // curl calls this once per header line. Any return value other than the full size would abort
  // the transfer, so even an unreadable status line returns it.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<CurlTransfer*>(self_ptr);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // Every response of a redirect chain starts again with its status line.
      self->seen_status_ = 0;
      self->seen_location_ = false;
      // The code is the three characters after the first space: in "HTTP/1.1 200 OK" the space is
      // at 8, so 12 characters are needed.
      if (auto space = line.find(' '); space != std::string_view::npos && line.size() >= space + 4) {
        int code = 0;
        for (char c : line.substr(space + 1, 3)) {
          if (c < '0' || c > '9') return size * count;
          code = code * 10 + (c - '0');
        }
        self->seen_status_ = code;
      }
    } else if (line == "\r\n" || line == "\n") {
      // A blank line ends one head, which need not be the final one. A 100 is skipped as below
      // 200, and a 302 with a location is skipped as curl will follow it; the 200 after it sets
      // the status. A 304 without a location is final.
      const int s = self->seen_status_;
      const bool followed = s >= 300 && s < 400 && self->seen_location_;
      if (s >= 200 && !followed && !self->head_done_) {
        self->status_ = static_cast<std::uint16_t>(s);
        self->head_done_ = true;
      }
    } else if (starts_with_ignoring_case(line, "location:")) {
      // Skips the nine characters of "location:"; a blank value does not count as a redirect
      // target.
      auto value = line.substr(9);
      self->seen_location_ = value.find_first_not_of(" \t\r\n") != std::string_view::npos;
    }
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    static_cast<CurlTransfer*>(self_ptr)->pending_.append(data, size * count);
    return size * count;
  }

  CURLM* multi_;
  CURL* easy_;
  CURLU* url_;
  curl_slist* headers_ = nullptr;
  bool added_ = false;
  char errors_[CURL_ERROR_SIZE] = {};
  // Body bytes received but not yet handed out by next_chunk.
  std::string pending_;
  bool done_ = false;
  // Has meaning only once done_ is true.
  CURLcode result_ = CURLE_OK;
  int seen_status_ = 0;
  bool seen_location_ = false;
  bool head_done_ = false;
  std::uint16_t status_ = 0;
};

class CurlStreamClient final : public StreamClient {
 public:
  CurlStreamClient() { global_init(); }

  std::expected<std::unique_ptr<StreamResponse>, std::string> open(const StreamRequest& request,
                                                                    std::stop_token stop,
                                                                    std::chrono::nanoseconds head_limit) override {
    // A new transfer for each call, so concurrent opens share no handles. On an early return the
    // unique_ptr frees it.
    auto transfer = std::make_unique<CurlTransfer>();
    if (auto prepared = transfer->prepare(request); !prepared) return std::unexpected(prepared.error());
    if (auto head = transfer->await_head(stop, head_limit); !head) return std::unexpected(head.error());
    return transfer;
  }
};

}  // namespace

std::shared_ptr<StreamClient> curl_stream_client() {
  // Created on the first call, which the language makes thread-safe, and shared by later callers.
  static const std::shared_ptr<StreamClient> client = std::make_shared<CurlStreamClient>();
  return client;
}

}  // namespace quon::revision_stream
