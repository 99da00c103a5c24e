// One upstream GET of the relay, driven step by step so every wait has its own bound: the head
// of the answer, then the body chunk by chunk. libcurl, following no redirect, never verbose;
// the credential header stays inside libcurl (no debug output is ever switched on).
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vm::native_audio_relay {

using Clock = std::chrono::steady_clock;

// A transport failure: the French description of the relay's log lines.
struct TransportError {
  std::string description;
};

class UpstreamRequest {
 public:
  UpstreamRequest(const std::string& url, const std::vector<std::string>& headers,
                  std::chrono::milliseconds connect_timeout);
  ~UpstreamRequest();
  UpstreamRequest(const UpstreamRequest&) = delete;
  UpstreamRequest& operator=(const UpstreamRequest&) = delete;

  enum class Wait { Ready, TimedOut, Failed };
  // Waits until the answer's head is complete, at most `timeout`.
  Wait wait_head(std::chrono::milliseconds timeout, TransportError& error);

  long status() const { return status_; }
  // The last value of a header of the final answer (name in lower case).
  std::optional<std::string> header(const std::string& lower_name) const;

  enum class Read { Chunk, End, TimedOut, Failed };
  // The next body bytes as received, waiting at most `timeout` for them.
  Read next(std::chrono::milliseconds timeout, std::string& chunk, TransportError& error);

 private:
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  // One round of transfer work, waiting up to `timeout` for the socket.
  void pump(std::chrono::milliseconds timeout);

  void* easy_ = nullptr;
  void* multi_ = nullptr;
  void* header_list_ = nullptr;
  long status_ = 0;
  bool head_done_ = false;
  bool done_ = false;
  bool paused_ = false;
  int result_ = 0;  // CURLcode once done_
  std::string error_buffer_;
  std::string body_;
  std::map<std::string, std::string> headers_;
};

}  // namespace vm::native_audio_relay
