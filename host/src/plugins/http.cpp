// The HTTP plug-in: the interface's fetch over libcurl, with its response body streamed in
// chunks, cancellation, and the URL scope checked on the first address and on every redirect.
//
//   fetch           {clientConfig: {method?, url, headers?: [[name, value]], data?: bytes|null,
//                    connectTimeout?: ms, maxRedirections?: n}}         -> request id
//   fetch_send      {rid}  -> {status, statusText, url, headers: [[name, value]], rid}
//                          answered once the response head has come; `rid` is the body's id
//   fetch_read_body {rid}  -> {data: bytes, done}   the next chunk; done once the body has ended
//                          (an empty chunk that is not done: nothing arrived within 2 s, ask again)
//   fetch_cancel    {rid}  -> null   stops the request (fetch_send then fails "Request cancelled")
//   fetch_cancel_body {rid} -> null  stops reading the body and drops it
// Refused addresses: "url not allowed on the configured scope: <url>"; past the redirect limit
// (10 unless set; 0 follows none and answers the redirect itself): "too many redirects".
#include <curl/curl.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "velmaris/host/desktop_plugins.hpp"
#include "velmaris/host/resources.hpp"
#include "velmaris/host/scope.hpp"
#include "velmaris/host/settings.hpp"
#include "velmaris/host/test_hooks.hpp"

namespace vm::host {

namespace {

constexpr long kDefaultConnectTimeoutMs = 30000;
constexpr long kLowSpeedSeconds = 60;  // below 1 byte/s for this long: the transfer is dropped
constexpr size_t kMaxQueuedBytes = 4u << 20;
constexpr std::chrono::milliseconds kBodyPoll{2000};  // a read without news is answered empty after this

struct RequestConfig {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  long connect_timeout_ms = kDefaultConnectTimeoutMs;
  int max_redirections = 10;
};

struct Head {
  long status = 0;
  std::string status_text;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};

Json head_json(const Head& h, uint64_t rid) {
  Json headers = Json::array();
  for (const auto& [name, value] : h.headers) headers.push_back(Json::array({name, value}));
  Json out = Json::object();
  out["status"] = h.status;
  out["statusText"] = h.status_text;
  out["url"] = h.url;
  out["headers"] = std::move(headers);
  out["rid"] = rid;
  return out;
}

Json chunk_json(const std::string& bytes, bool done) {
  Json data = Json::array();
  for (unsigned char c : bytes) data.push_back(c);
  Json out = Json::object();
  out["data"] = std::move(data);
  out["done"] = done;
  return out;
}

// Answers gathered under the fetch's lock and given once it is released.
using Deliveries = std::vector<std::pair<Responder, Answer>>;

void deliver(Deliveries& ready) {
  for (auto& [respond, answer] : ready) respond(std::move(answer));
  ready.clear();
}

// One request from fetch to the end of its body. The transfer runs on a blocking worker; the
// commands leave their responder with it and are answered when the head, a chunk or the end
// comes, so that no command worker waits on a slow server.
class Fetch : public Resource, public std::enable_shared_from_this<Fetch> {
 public:
  Fetch(RequestConfig config, Scope scope) : config_(std::move(config)), scope_(std::move(scope)) {}

  void start(TaskRuntime& runtime) {
    std::lock_guard<std::mutex> l(mutex_);
    if (started_) return;
    started_ = true;
    auto self = shared_from_this();
    runtime.spawn_blocking([self] { self->transfer(); });
  }

  // Answers the head (or the failure) once it is known.
  void await_head(uint64_t rid, Responder respond) {
    Deliveries ready;
    {
      std::lock_guard<std::mutex> l(mutex_);
      head_waiters_.push_back({rid, std::move(respond)});
      collect_locked(ready);
    }
    deliver(ready);
  }

  // Answers the next chunk. Without news for a while the answer is an empty chunk that is not
  // the end, so that the page can look at its own cancellation and ask again.
  void await_chunk(TaskRuntime& runtime, Responder respond) {
    Deliveries ready;
    uint64_t id;
    {
      std::lock_guard<std::mutex> l(mutex_);
      id = ++last_waiter_;
      body_waiters_.push_back({id, std::move(respond)});
      collect_locked(ready);
      if (ready.empty()) {
        auto self = shared_from_this();
        runtime.spawn_after(kBodyPoll, [self, id] { self->expire_chunk_waiter(id); });
      }
    }
    deliver(ready);
  }

  void cancel() {
    Deliveries ready;
    {
      std::lock_guard<std::mutex> l(mutex_);
      cancelled_ = true;
      if (!started_) finished_ = true;
      cv_.notify_all();
      collect_locked(ready);
    }
    deliver(ready);
  }

  void close() override { cancel(); }

 private:
  struct Waiter {
    uint64_t id;
    Responder respond;
  };

  // Moves every answer that can be given now into `ready`.
  void collect_locked(Deliveries& ready) {
    if (head_ready_ || finished_) {
      for (auto& w : head_waiters_) {
        if (head_ready_) ready.emplace_back(std::move(w.respond), Answer{true, head_json(head_, w.id)});
        else ready.emplace_back(std::move(w.respond), Answer{false, Json(error_.empty() ? "Request cancelled" : error_)});
      }
      head_waiters_.clear();
    }
    while (!body_waiters_.empty() && (!chunks_.empty() || finished_)) {
      Responder respond = std::move(body_waiters_.front().respond);
      body_waiters_.pop_front();
      if (!chunks_.empty()) {
        std::string chunk = std::move(chunks_.front());
        chunks_.pop_front();
        queued_ -= chunk.size();
        cv_.notify_all();
        ready.emplace_back(std::move(respond), Answer{true, chunk_json(chunk, false)});
      } else if (!error_.empty() && !cancelled_) {
        ready.emplace_back(std::move(respond), Answer{false, Json(error_)});
      } else {
        ready.emplace_back(std::move(respond), Answer{true, chunk_json("", true)});
      }
    }
  }

  void expire_chunk_waiter(uint64_t id) {
    Responder respond;
    {
      std::lock_guard<std::mutex> l(mutex_);
      auto it = std::find_if(body_waiters_.begin(), body_waiters_.end(), [id](const Waiter& w) { return w.id == id; });
      if (it == body_waiters_.end()) return;  // answered meanwhile
      respond = std::move(it->respond);
      body_waiters_.erase(it);
    }
    respond(Answer{true, chunk_json("", false)});
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Fetch*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    auto& h = self->pending_head_;
    if (line.rfind("HTTP/", 0) == 0) {  // a new response (after 1xx or a redirect)
      h = Head{};
      size_t sp = line.find(' ');
      if (sp != std::string::npos) {
        h.status = std::strtol(line.c_str() + sp + 1, nullptr, 10);
        size_t sp2 = line.find(' ', sp + 1);
        if (sp2 != std::string::npos) h.status_text = line.substr(sp2 + 1);
      }
    } else if (!line.empty()) {
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        size_t first = value.find_first_not_of(" \t");
        h.headers.emplace_back(line.substr(0, colon), first == std::string::npos ? "" : value.substr(first));
      }
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Fetch*>(user);
    size_t n = size * count;
    if (self->discard_body_) return n;
    Deliveries ready;
    {
      std::unique_lock<std::mutex> l(self->mutex_);
      self->cv_.wait(l, [&] { return self->queued_ < kMaxQueuedBytes || self->cancelled_; });
      if (self->cancelled_) return 0;  // aborts the transfer
      self->chunks_.emplace_back(data, n);
      self->queued_ += n;
      self->collect_locked(ready);
    }
    deliver(ready);
    return n;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<Fetch*>(user);
    std::lock_guard<std::mutex> l(self->mutex_);
    return self->cancelled_ ? 1 : 0;
  }

  bool is_redirect(long status) const {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  }

  void fail(const std::string& text) {
    Deliveries ready;
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (error_.empty()) error_ = text;
      finished_ = true;
      cv_.notify_all();
      collect_locked(ready);
    }
    deliver(ready);
  }

  void transfer() {
    std::string url = config_.url, method = config_.method;
    std::optional<std::string> body = config_.body;
    int hops = 0;
    CURL* curl = curl_easy_init();
    if (!curl) return fail("cannot start the HTTP client");
    char error_text[CURL_ERROR_SIZE];
    while (true) {
      curl_easy_reset(curl);
      error_text[0] = 0;
      pending_head_ = Head{};
      curl_slist* headers = nullptr;
      for (const auto& [name, value] : config_.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // each hop passes the scope first
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, config_.connect_timeout_ms);
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
      curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
      curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
      else if (method != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      }
      // The head is published as soon as the first body byte (or the end) shows that this
      // response is the final one; a redirect's body is dropped.
      discard_body_ = false;
      head_published_ = false;
      last_url_ = url;
      struct HeadGate {
        static size_t body(char* d, size_t s, size_t c, void* u) {
          auto* f = static_cast<Fetch*>(u);
          if (!f->head_published_) f->decide_head();
          return on_body(d, s, c, u);
        }
      };
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, HeadGate::body);
      CURLcode rc = curl_easy_perform(curl);
      curl_slist_free_all(headers);
      bool cancelled;
      {
        std::lock_guard<std::mutex> l(mutex_);
        cancelled = cancelled_;
      }
      if (cancelled) {
        curl_easy_cleanup(curl);
        return fail("Request cancelled");
      }
      if (rc != CURLE_OK) {
        std::string text = error_text[0] ? error_text : curl_easy_strerror(rc);
        curl_easy_cleanup(curl);
        return fail("error sending request for url (" + url + "): " + text);
      }
      if (!head_published_) decide_head();
      if (!follow_) break;
      // A redirect: the next address must pass the scope like the first.
      char* next = nullptr;
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
      std::string target = next ? next : "";
      if (++hops > config_.max_redirections) {
        curl_easy_cleanup(curl);
        return fail("too many redirects");
      }
      if (!scope_.allows_url(target)) {
        curl_easy_cleanup(curl);
        return fail("url not allowed on the configured scope: " + target);
      }
      long status = pending_head_.status;
      if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
        method = "GET";
        body.reset();
      }
      url = target;
    }
    curl_easy_cleanup(curl);
    Deliveries ready;
    {
      std::lock_guard<std::mutex> l(mutex_);
      finished_ = true;
      cv_.notify_all();
      collect_locked(ready);
    }
    deliver(ready);
  }

  // Called on the worker once the response head is complete.
  void decide_head() {
    head_published_ = true;
    bool has_location = false;
    for (const auto& [name, value] : pending_head_.headers)
      if (strcasecmp(name.c_str(), "location") == 0) has_location = true;
    follow_ = is_redirect(pending_head_.status) && has_location && config_.max_redirections > 0;
    if (follow_) {
      discard_body_ = true;
      return;
    }
    Deliveries ready;
    {
      std::lock_guard<std::mutex> l(mutex_);
      head_ = pending_head_;
      head_.url = last_url_;  // the address that answered, after the redirects
      head_ready_ = true;
      collect_locked(ready);
    }
    deliver(ready);
  }

  RequestConfig config_;
  Scope scope_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool started_ = false, finished_ = false, cancelled_ = false, head_ready_ = false;
  std::string error_;
  Head head_;
  std::deque<std::string> chunks_;
  size_t queued_ = 0;
  std::deque<Waiter> head_waiters_;  // id: the request id the answer names
  std::deque<Waiter> body_waiters_;  // id: numbered for their time-outs
  uint64_t last_waiter_ = 0;
  // Worker-only state.
  Head pending_head_;
  bool discard_body_ = false, head_published_ = false, follow_ = false;
  std::string last_url_;
};

bool is_count(const Json& v) { return v.is_number_integer() && v.get<int64_t>() >= 0; }

RequestConfig read_config(Invocation& call) {
  return call.read("clientConfig", [](const Json& c) {
    if (!c.is_object()) throw std::runtime_error("invalid type: expected a map");
    RequestConfig r;
    if (!c.contains("url") || !c["url"].is_string()) throw std::runtime_error("`url` is a string");
    r.url = c["url"].get<std::string>();
    if (c.contains("method") && !c["method"].is_null()) {
      if (!c["method"].is_string()) throw std::runtime_error("`method` is a string");
      r.method = c["method"].get<std::string>();
      for (auto& ch : r.method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (r.method.empty() || r.method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos)
        throw std::runtime_error("invalid method " + r.method);
    }
    if (c.contains("headers") && !c["headers"].is_null()) {
      if (!c["headers"].is_array()) throw std::runtime_error("`headers` is a sequence of [name, value]");
      for (const Json& h : c["headers"]) {
        if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string())
          throw std::runtime_error("`headers` is a sequence of [name, value]");
        std::string name = h[0].get<std::string>(), value = h[1].get<std::string>();
        if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
          throw std::runtime_error("invalid header " + name);
        r.headers.emplace_back(std::move(name), std::move(value));
      }
    }
    if (c.contains("data") && !c["data"].is_null()) {
      if (!c["data"].is_array()) throw std::runtime_error("`data` is a byte sequence");
      std::string body;
      for (const Json& b : c["data"]) {
        if (!is_count(b) || b.get<int64_t>() > 255) throw std::runtime_error("`data` is a byte sequence");
        body.push_back(static_cast<char>(b.get<int64_t>()));
      }
      r.body = std::move(body);
    }
    if (c.contains("connectTimeout") && !c["connectTimeout"].is_null()) {
      if (!is_count(c["connectTimeout"])) throw std::runtime_error("`connectTimeout` is milliseconds");
      r.connect_timeout_ms = static_cast<long>(c["connectTimeout"].get<int64_t>());
    }
    if (c.contains("maxRedirections") && !c["maxRedirections"].is_null()) {
      if (!is_count(c["maxRedirections"])) throw std::runtime_error("`maxRedirections` is a count");
      r.max_redirections = static_cast<int>(std::min<int64_t>(c["maxRedirections"].get<int64_t>(), 1000));
    }
    return r;
  });
}

std::shared_ptr<Fetch> fetch_of(Invocation& call) {
  uint32_t rid = static_cast<uint32_t>(call.uinteger("rid"));
  auto f = resource_table(call.app())->get_as<Fetch>(rid);
  if (!f) throw CommandError("invalid request id " + std::to_string(rid));
  return f;
}

}  // namespace

class HttpPlugin : public Plugin {
 public:
  std::string name() const override { return "http"; }
  void register_commands(PluginCommands& c) override {
    c.add_async("fetch", [](Invocation& call) {
      RequestConfig config = read_config(call);
      Scope scope = call.scope() ? *call.scope() : Scope();
      // A test build pointed at a loopback stand-in of the cloud service may reach it (the
      // settings loader accepts no other http origin); shipped builds keep the scope as it is.
      if constexpr (kTestHooks) {
        if (is_loopback_origin(deployment_settings().cloud_origin))
          scope.allow_url(deployment_settings().cloud_origin + "/**");
      }
      if (!scope.allows_url(config.url)) throw CommandError("url not allowed on the configured scope: " + config.url);
      auto f = std::make_shared<Fetch>(std::move(config), std::move(scope));
      return Json(resource_table(call.app())->add(f));
    });
    c.add_async("fetch_send", [](Invocation& call) {
      auto f = fetch_of(call);
      uint64_t rid = call.uinteger("rid");
      Responder respond = call.defer();
      f->start(call.app().runtime());
      f->await_head(rid, std::move(respond));
      return Json(nullptr);
    });
    c.add_async("fetch_read_body", [](Invocation& call) {
      auto f = fetch_of(call);
      auto rid = static_cast<uint32_t>(call.uinteger("rid"));
      Responder respond = call.defer();
      auto table = resource_table(call.app());
      f->await_chunk(call.app().runtime(), [respond, table, rid](Answer a) {
        if (a.ok && a.value["done"] == true) table->take(rid);
        respond(std::move(a));
      });
      return Json(nullptr);
    });
    c.add_async("fetch_cancel", [](Invocation& call) {
      fetch_of(call)->cancel();
      return Json(nullptr);
    });
    c.add_async("fetch_cancel_body", [](Invocation& call) {
      resource_table(call.app())->close(static_cast<uint32_t>(call.uinteger("rid")));
      return Json(nullptr);
    });
  }
};

std::shared_ptr<Plugin> make_http_plugin() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return std::make_shared<HttpPlugin>();
}

}  // namespace vm::host
