// A stand-in for the download server of the local engines on 127.0.0.1, written on plain sockets
// so that every byte of an answer is the test's choice: Range requests honoured, ignored or
// answered 416, a Content-Range that starts elsewhere, no Content-Length, a body cut short or
// stalled, throttled pieces, and a count of the transfers in flight per path.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vm::fakes {

struct RangeFile {
  enum class Range {
    Honour,         // "bytes=N-" gets a 206 from N (416 when N is at or past the end)
    Ignore,         // always the whole body with 200
    Unsatisfiable,  // any Range gets a 416
    WrongStart,     // a 206 whose Content-Range starts at 0, whatever was asked
  };
  int status = 200;  // for answers without a Range (and with Ignore)
  std::string body;
  std::shared_ptr<const std::string> shared_body;  // large bodies shared between answers (wins over body)
  Range range = Range::Honour;
  bool announce_length = true;         // else no Content-Length; the connection closes at the end
  std::optional<std::size_t> cut_at;   // close the connection after this many body bytes of the answer
  std::optional<std::size_t> stall_at; // after this many body bytes, send nothing until the server stops
  bool stall_before_head = false;      // accept the request and never answer
  std::size_t piece = 65536;           // bytes per send
  std::chrono::milliseconds pace{0};   // pause between pieces
};

struct RangeRequest {
  std::string path;
  std::optional<std::string> range;  // the Range header as received
};

class FakeRangeServer {
 public:
  FakeRangeServer();  // listening on 127.0.0.1, a free port
  ~FakeRangeServer();
  FakeRangeServer(const FakeRangeServer&) = delete;
  FakeRangeServer& operator=(const FakeRangeServer&) = delete;

  std::string origin() const;  // "http://127.0.0.1:<port>"
  std::string url(const std::string& path) const { return origin() + path; }
  void serve(const std::string& path, RangeFile file);
  std::size_t hits(const std::string& path) const;
  std::vector<RangeRequest> requests() const;
  // The most answers in flight at once, over all paths, since the start.
  std::size_t max_concurrent() const { return max_active_.load(); }
  // Unblocks every stalled answer (the destructor does it too).
  void release_stalls() { released_.store(true); }

 private:
  void accept_loop();
  void answer(int fd);

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> stopping_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> released_{false};
  mutable std::mutex mutex_;
  std::map<std::string, RangeFile> files_;
  std::map<std::string, std::size_t> hits_;
  std::vector<RangeRequest> requests_;
  std::vector<std::thread> workers_;
  std::atomic<std::size_t> active_{0};
  std::atomic<std::size_t> max_active_{0};
};

}  // namespace vm::fakes
