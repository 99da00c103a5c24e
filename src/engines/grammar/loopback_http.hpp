// The grammar server's HTTP client: plain requests to 127.0.0.1 with a bound on the whole
// exchange. Connections are kept for reuse in a small pool of idle handles, one request per
// handle at a time, so concurrent checks never share a handle.
#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm::grammar {

struct HttpReply {
  long status = 0;
  std::string body;
};

// What went wrong, as the commands word it: nothing came back (transport), or the status line
// came and the body broke off.
struct HttpFailure {
  enum class Stage { Transport, Body } stage = Stage::Transport;
  long status = 0;  // known from the headers when stage is Body
  std::string cause;
};

// "key=value&..." with application/x-www-form-urlencoded escaping (space as "+").
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

class LoopbackHttp {
 public:
  LoopbackHttp();
  ~LoopbackHttp();
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  // GET (no form) or POST of a form body. `keep_body` false drops what the server sends.
  // Answers the reply, or the failure.
  std::pair<std::optional<HttpReply>, HttpFailure> request(const std::string& url, const std::string* form,
                                                           std::chrono::milliseconds timeout, bool keep_body);

 private:
  void* take_handle();
  void give_back(void* handle);

  std::mutex mutex_;
  std::vector<void*> idle_;
};

}  // namespace vm::grammar
