/*
 * Runs one HTTP GET on libcurl's multi interface, so that the caller can wait for the head and
 * then for each piece of body with its own timeout. There is no background thread: the transfer
 * moves only while wait_head or next calls pump. pump lets curl run the callbacks on_header and
 * on_body, which fill the status, the headers and the body buffer that the two waiting methods
 * then look at. Call wait_head first, then read the headers, then call next until it returns End
 * or Failed.
 */
#include "audio_bridge/relay_upstream.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace vm::native_audio_relay {

namespace {

// Bytes held before the transfer pauses: the stream never buffers a whole segment.
constexpr size_t kBodyHighWater = 256 * 1024;

// libcurl's global set-up must be done before its first handle; call_once holds back other threads
// until it is finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Takes unsigned char because tolower is undefined for negative values.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Prefers the detail curl wrote for this transfer over the general text of its code.
std::string describe(CURLcode code, const std::string& detail) {
  std::string d;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: d = "délai dépassé"; break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR: d = "connexion impossible"; break;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_READ_ERROR:
    case CURLE_GOT_NOTHING: d = "réception interrompue"; break;
    default: d = "échec réseau"; break;
  }
  const std::string cause = detail.empty() ? std::string(curl_easy_strerror(code)) : detail;
  return cause.empty() ? d : d + " (" + cause + ")";
}

}  // namespace

// Only prepares the transfer; nothing is sent before the first pump. curl keeps pointers to this
// object, the error buffer and the header list, so the object must stay at its address and the
// other two must live until the handle is cleaned up.
UpstreamRequest::UpstreamRequest(const std::string& url, const std::vector<std::string>& headers,
                                 std::chrono::milliseconds connect_timeout) {
  global_init();
  error_buffer_.assign(CURL_ERROR_SIZE + 1, '\0');
  CURL* easy = curl_easy_init();
  easy_ = easy;
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  header_list_ = list;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  // A redirect is not followed: the 3xx comes back as the status, and send treats it as a final
  // failure.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  // Keeps curl from using signals for its timeouts, which does not work in a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer_.data());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &UpstreamRequest::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &UpstreamRequest::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  CURLM* multi = curl_multi_init();
  multi_ = multi;
  curl_multi_add_handle(multi, easy);
}

// The easy handle leaves the multi handle before either is freed, and the header list goes last
// because the easy handle points to it.
UpstreamRequest::~UpstreamRequest() {
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), static_cast<CURL*>(easy_));
  curl_easy_cleanup(static_cast<CURL*>(easy_));
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
  curl_slist_free_all(static_cast<curl_slist*>(header_list_));
}

size_t UpstreamRequest::on_header(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<UpstreamRequest*>(self_ptr);
  const size_t n = size * count;
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // "HTTP/1.1 206 Partial Content" gives 206; a line without a space gives 0.
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after a 1xx): only the final one's headers count.
    self->headers_.clear();
    const auto sp = line.find(' ');
    self->status_ = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
  } else if (line.empty()) {
    // A blank line ends a header block, but after a 1xx the real answer is still to come.
    if (self->status_ >= 200) self->head_done_ = true;
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? "" : value.substr(first);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    // Names are stored in lower case, so header() must be asked in lower case; a repeated name
    // keeps its last value.
    self->headers_[lower(line.substr(0, colon))] = value;
  }
  return n;
}

size_t UpstreamRequest::on_body(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<UpstreamRequest*>(self_ptr);
  self->head_done_ = true;
  // Tested before the append, so the buffer can pass the limit by one piece: 262,143 bytes held
  // plus 16,384 received gives 278,527.
  if (self->body_.size() >= kBodyHighWater) {
    self->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;  // the same bytes come again once resumed
  }
  self->body_.append(data, size * count);
  return size * count;
}

// One step of the transfer, which may bring nothing: the callers loop and check their own time. It
// returns early if bytes are waiting or the transfer is over; otherwise it sleeps until there is
// socket activity, for at most 1 s.
void UpstreamRequest::pump(std::chrono::milliseconds timeout) {
  auto* multi = static_cast<CURLM*>(multi_);
  int running = 0;
  curl_multi_perform(multi, &running);
  auto collect = [&] {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = msg->data.result;
      }
    }
  };
  collect();
  if (done_ || !body_.empty() || (head_done_ && timeout.count() == 0)) return;
  const int wait_ms = static_cast<int>(std::clamp<long long>(timeout.count(), 0, 1000));
  curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  curl_multi_perform(multi, &running);
  collect();
}

UpstreamRequest::Wait UpstreamRequest::wait_head(std::chrono::milliseconds timeout, TransportError& error) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    // Comes before done_, so a transfer that breaks after its head still counts as Ready and the
    // break is told by next.
    if (head_done_ && status_ >= 200) return Wait::Ready;
    if (done_) {
      if (result_ == CURLE_OK && status_ >= 200) return Wait::Ready;
      // A transfer that ended well but without a final status is reported as an empty answer.
      error.description = describe(static_cast<CURLcode>(result_ == CURLE_OK ? CURLE_GOT_NOTHING : result_),
                                   error_buffer_.c_str());
      return Wait::Failed;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return Wait::TimedOut;
    pump(left);
  }
}

std::optional<std::string> UpstreamRequest::header(const std::string& lower_name) const {
  auto it = headers_.find(lower_name);
  if (it == headers_.end()) return std::nullopt;
  return it->second;
}

UpstreamRequest::Read UpstreamRequest::next(std::chrono::milliseconds timeout, std::string& chunk,
                                            TransportError& error) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    // Buffered bytes go out before done_ is looked at, so what arrived before the end or a break
    // is not lost.
    if (!body_.empty()) {
      chunk.clear();
      chunk.swap(body_);
      // The order matters: curl_easy_pause may call on_body at once, which needs body_ already
      // emptied and may set paused_ again.
      if (paused_) {
        paused_ = false;
        curl_easy_pause(static_cast<CURL*>(easy_), CURLPAUSE_CONT);
      }
      return Read::Chunk;
    }
    if (done_) {
      if (result_ == CURLE_OK) return Read::End;
      error.description = describe(static_cast<CURLcode>(result_), error_buffer_.c_str());
      return Read::Failed;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return Read::TimedOut;
    pump(left);
  }
}

}  // namespace vm::native_audio_relay
