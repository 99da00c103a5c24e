// Holds the media server's connections while they are not being answered. A connection is read
// here, off the worker threads, until it holds a whole request head; only then does a worker
// take it, and it comes back here to wait for its next request. So a client that sends its head
// slowly, or not at all, costs a socket and never a worker, and it is closed when its head has
// not arrived by a deadline counted from the first byte (an idle connection, from the end of its
// last answer). Each peer address holds a bounded number of connections: a new one past the
// bound closes that peer's longest-waiting connection that is not being answered.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace httplib {
class ThreadPool;
}

namespace vm::media_server {

struct GateLimits {
  std::chrono::milliseconds head_deadline{5000};  // first byte to the end of the head
  std::chrono::milliseconds idle_deadline{5000};  // a connection with no byte of its next request
  std::size_t max_head_bytes = 64 * 1024;         // a longer head is dropped
  unsigned per_peer = 128;                        // connections of one peer address
  unsigned workers = 64;                          // requests answered at once
};

// A connection while a worker answers it: the socket and the bytes read from it so far (a whole
// head, perhaps more). The worker consumes `buffer` from `consumed` on and reads the rest from
// the socket; what it leaves there is the start of the next request.
struct GateConnection {
  int fd = -1;
  std::string peer;
  std::string buffer;
  std::size_t consumed = 0;
  unsigned answered = 0;  // requests answered on it so far
};

// The address (text) and port of a socket's peer, or of its own end; left as they are when the
// socket has none.
void socket_address(int fd, bool peer, std::string& ip, int& port);

class RequestGate {
 public:
  // Answers the request at the head of the connection on a worker; true keeps the connection
  // for another request.
  using Serve = std::function<bool(GateConnection&)>;

  RequestGate(GateLimits limits, Serve serve);
  // Closes every connection (those being answered are shut down, so their worker ends) and
  // joins the threads.
  ~RequestGate();
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  // Takes an accepted socket over (a thread-safe call).
  void admit(int fd);

  // Whether `buffer` holds a whole request head (it ends with an empty line).
  static bool head_complete(const std::string& buffer, std::size_t from = 0);

 private:
  struct Entry;
  void run();
  void take_incoming();
  void on_readable(const std::shared_ptr<Entry>& e);
  void dispatch(const std::shared_ptr<Entry>& e);
  void wait_for_request(const std::shared_ptr<Entry>& e);
  void close_entry(const std::shared_ptr<Entry>& e, bool timed_out = false);
  bool make_room_for(const std::string& peer);
  void expire();
  int next_timeout_ms() const;
  void wake();

  GateLimits limits_;
  Serve serve_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;

  std::mutex mutex_;  // guards the three fields below
  std::vector<int> admitted_;
  std::vector<std::shared_ptr<Entry>> returned_;
  bool stopping_ = false;

  // Owned by the gate's thread (and by the destructor once that thread has ended).
  std::unordered_map<int, std::shared_ptr<Entry>> entries_;  // by socket

  std::unique_ptr<httplib::ThreadPool> workers_;
  std::thread thread_;
};

}  // namespace vm::media_server
