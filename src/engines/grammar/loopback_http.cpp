/*
 * Sends one blocking HTTP request through libcurl and sorts the result into a reply or a failure
 * at the transport or body stage. A request borrows a handle from a mutex-guarded idle list,
 * resets it, performs the exchange with a stack-held Exchange collecting callback data, then
 * returns the handle. The lock covers only the list, so exchanges run in parallel. Form bodies are
 * encoded separately beforehand by form_encode.
 */
#include "engines/grammar/loopback_http.hpp"

#include <curl/curl.h>

#include <cstdio>

namespace vm::grammar {

namespace {

// Caps idle handles, not concurrent requests: if ten finish together, eight handles are kept and
// two are cleaned up.
constexpr std::size_t kIdleHandles = 8;

// call_once makes concurrent first constructions wait for a single libcurl initialisation, which
// must precede the use of handles.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Per-request state shared with the libcurl callbacks; it lives on the stack of request() and must
// outlast the perform call.
struct Exchange {
  bool keep_body = true;
  bool headers_done = false;
  std::string body;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  // The blank line after the final header block (interim 1xx blocks come before it).
  if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) ex->headers_done = true;
  return n;
}

// Body bytes prove that the headers have ended. The full size is returned even when the bytes are
// dropped, because libcurl aborts the transfer on any other count.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->headers_done = true;
  if (ex->keep_body) ex->body.append(data, size * count);
  return size * count;
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

// Works on bytes, not characters: "é" in UTF-8 is C3 A9 and becomes "%C3%A9". The unsigned loop
// variable keeps `c >> 4` within 0 to 15 for bytes above 7F.
void append_encoded(std::string& out, const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

}  // namespace

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    // A written field leaves at least "=" in `out`, so the test is true only for the first field,
    // even when its key and value are empty.
    if (!out.empty()) out += '&';
    append_encoded(out, key);
    out += '=';
    append_encoded(out, value);
  }
  return out;
}

LoopbackHttp::LoopbackHttp() { global_init(); }

// Frees only idle handles, without locking, so no request may still be running.
LoopbackHttp::~LoopbackHttp() {
  for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

// Takes the handle returned last; with none idle, a new one is created outside the lock.
void* LoopbackHttp::take_handle() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (!idle_.empty()) {
      void* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  return curl_easy_init();
}

void LoopbackHttp::give_back(void* handle) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (idle_.size() < kIdleHandles) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

std::pair<std::optional<HttpReply>, HttpFailure> LoopbackHttp::request(const std::string& url, const std::string* form,
                                                                       std::chrono::milliseconds timeout,
                                                                       bool keep_body) {
  CURL* easy = static_cast<CURL*>(take_handle());
  if (!easy) return {std::nullopt, {HttpFailure::Stage::Transport, 0, "cannot create an HTTP handle"}};
  curl_easy_reset(easy);  // keeps the handle's open connections
  char error[CURL_ERROR_SIZE + 1] = {0};
  Exchange ex;
  ex.keep_body = keep_body;
  curl_slist* headers = nullptr;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");  // a loopback server is never reached through a proxy
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Bounds the whole exchange, connecting included. libcurl reads zero as no limit.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);
  if (form) {
    headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    // An empty Expect header stops libcurl from announcing larger bodies with "Expect:
    // 100-continue" and waiting for the server's consent.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // libcurl does not copy this buffer, so `form` must stay unchanged until the perform call
    // returns. The explicit size below lets it contain zero bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, form->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form->size()));
  }
  const CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // The handle outlives this call, so its pointers to the local error buffer and header list are
  // cleared before the list is freed and the handle is shared again.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  give_back(easy);
  // An HTTP error such as 500 still counts as a reply; callers must check the status.
  if (code == CURLE_OK) return {HttpReply{status, std::move(ex.body)}, {}};
  HttpFailure failure;
  failure.cause = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
  // A refused connection leaves the status at 0 and stays Transport. A 200 reply that breaks off
  // halfway through its body becomes Body with status 200.
  if (ex.headers_done && status != 0) {
    failure.stage = HttpFailure::Stage::Body;
    failure.status = status;
  }
  return {std::nullopt, failure};
}

}  // namespace vm::grammar
