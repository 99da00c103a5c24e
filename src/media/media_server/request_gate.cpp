/*
 * Holds connections on one epoll thread until a whole request head has arrived, so waiting clients
 * occupy no worker. Admitted descriptors enter through a queue, complete heads go to the pool, and
 * finished entries come back through a second queue to be closed or to wait again. While the gate
 * runs, only its thread touches the entry map and the epoll registrations; the mutex covers the
 * two queues, the keep flag and the stop flag. An eventfd wakes the thread when a queue or the
 * stop flag has changed.
 */
#include "media/media_server/request_gate.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/base/thread_name.hpp"

namespace vm::media_server {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kLogTarget = "velmaris::media_server";
constexpr std::string_view kTimeoutAnswer =
    "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

// When the lookup fails, both outputs keep their earlier values. For a family other than IPv4 and
// IPv6, ip becomes empty and port is left alone.
void socket_address(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                     : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (r != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

// The phase says who may use the connection: a worker while Serving, the gate's thread in Idle (no
// bytes yet) and Head (part of a request). The deadline counts only in those two waiting phases.
struct RequestGate::Entry {
  enum class Phase { Idle, Head, Serving };
  GateConnection conn;
  Phase phase = Phase::Idle;
  Clock::time_point deadline;
  Clock::time_point waiting_since;  // when it last began to wait for a request
  bool keep = true;                 // set by the worker: answer the next request too
};

// `from` lets the caller skip bytes already searched; it is capped at the buffer's size because
// substr throws beyond the end.
bool RequestGate::head_complete(const std::string& buffer, std::size_t from) {
  // httplib accepts bare line feeds as line ends, so either form of the empty line ends a head.
  const std::string_view rest = std::string_view(buffer).substr(std::min(from, buffer.size()));
  return rest.find("\r\n\r\n") != std::string_view::npos || rest.find("\n\n") != std::string_view::npos ||
         rest.find("\n\r\n") != std::string_view::npos;
}

RequestGate::RequestGate(GateLimits limits, Serve serve) : limits_(limits), serve_(std::move(serve)) {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_fd_ < 0 || wake_fd_ < 0) {
    // Saved first, because the closes below may overwrite errno.
    const int err = errno;
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    throw std::runtime_error("media server connections: " + os_error_text(err));
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_fd_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  try {
    thread_ = std::thread([this] {
      set_thread_name("media-gate");
      // Its workers start here, not on the caller's thread: the gate is made during the
      // application's set-up, and starting them there held the first window's page back.
      try {
        workers_ = std::make_unique<httplib::ThreadPool>(std::max(1u, limits_.workers));
      } catch (const std::exception& e) {
        log_error(kLogTarget, std::string("[media-server] cannot start the request workers: ") + e.what());
      }
      // The loop runs even without a pool; dispatch then closes each connection whose head is
      // complete.
      run();
    });
  } catch (...) {
    ::close(wake_fd_);
    ::close(epoll_fd_);
    throw;
  }
}

// The order matters. The gate's thread is joined first, so the map can be used here; the workers
// are then stopped before any descriptor is closed, so none of them can use a number the system
// has given out again. The eventfd goes last because finishing workers still write to it.
RequestGate::~RequestGate() {
  {
    std::lock_guard l(mutex_);
    stopping_ = true;
  }
  wake();
  thread_.join();
  // Workers still answering are cut short: their next write or read fails at once.
  for (auto& [fd, e] : entries_)
    if (e->phase == Entry::Phase::Serving) ::shutdown(fd, SHUT_RDWR);
  if (workers_) workers_->shutdown();
  for (auto& [fd, e] : entries_) ::close(fd);
  entries_.clear();
  std::lock_guard l(mutex_);
  // These were admitted but never became entries. Returned entries are still in the map, so their
  // descriptors are closed already.
  for (int fd : admitted_) ::close(fd);
  admitted_.clear();
  returned_.clear();
  ::close(wake_fd_);
  ::close(epoll_fd_);
}

// Takes ownership of the descriptor: it is queued, or closed if the gate is stopping. Other
// threads may call this, since it uses only the locked queue and the eventfd.
void RequestGate::admit(int fd) {
  {
    std::lock_guard l(mutex_);
    if (!stopping_) {
      admitted_.push_back(fd);
      fd = -1;
    }
  }
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  wake();
}

// Several wakes may merge into one, because the eventfd only adds up a counter; take_incoming
// therefore empties both queues each time.
void RequestGate::wake() {
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void RequestGate::run() {
  std::vector<epoll_event> events(64);
  for (;;) {
    const int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), next_timeout_ms());
    if (n < 0 && errno != EINTR) {
      log_error(kLogTarget, "[media-server] connection wait failed: " + os_error_text(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // After a failed wait n is -1, so no event is handled, but the stop test, the queues and the
    // deadlines still get their turn.
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_fd_) {
        uint64_t count;
        (void)!::read(wake_fd_, &count, sizeof count);
        continue;
      }
      auto it = entries_.find(fd);
      if (it == entries_.end()) continue;
      const std::shared_ptr<Entry> e = it->second;  // closing it erases the map's copy
      if (e->phase != Entry::Phase::Serving) on_readable(e);
    }
    {
      std::lock_guard l(mutex_);
      if (stopping_) return;
    }
    // New descriptors join only after the whole batch is handled, so a reused number cannot
    // receive an event meant for its predecessor.
    take_incoming();
    expire();
  }
}

void RequestGate::take_incoming() {
  std::vector<int> admitted;
  std::vector<std::shared_ptr<Entry>> returned;
  {
    std::lock_guard l(mutex_);
    // Swapping keeps the lock short; the closing, polling and dispatching below run without it.
    admitted.swap(admitted_);
    returned.swap(returned_);
  }
  // Returned entries go first: those closed free a place, and those kept can be displaced, before
  // new connections are counted against the bound.
  for (auto& e : returned) {
    if (!e->keep) close_entry(e);
    else wait_for_request(e);
  }
  for (int fd : admitted) {
    auto e = std::make_shared<Entry>();
    e->conn.fd = fd;
    int port = 0;
    socket_address(fd, true, e->conn.peer, port);
    // Answers are written by blocking sends: a client that stops reading holds its worker for
    // this long per write at most.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (!make_room_for(e->conn.peer)) {
      ::close(fd);
      continue;
    }
    entries_[fd] = e;
    wait_for_request(e);
  }
}

// At the bound, the peer's longest-waiting connection that no worker holds makes room; false
// when workers hold all of them.
bool RequestGate::make_room_for(const std::string& peer) {
  const unsigned bound = std::max(1u, limits_.per_peer);
  for (;;) {
    // Counted afresh after each closing. With a bound of 6 and six connections, one of them idle,
    // the first pass closes the idle one and the second counts 5 and admits the newcomer.
    unsigned same = 0;
    std::shared_ptr<Entry> oldest;
    for (const auto& [fd, e] : entries_) {
      if (e->conn.peer != peer) continue;
      ++same;
      if (e->phase != Entry::Phase::Serving && (!oldest || e->waiting_since < oldest->waiting_since)) oldest = e;
    }
    if (same < bound) return true;
    if (!oldest) return false;
    // A connection partway through a head is told 408; an idle one is closed without an answer.
    close_entry(oldest, oldest->phase == Entry::Phase::Head);
  }
}

void RequestGate::wait_for_request(const std::shared_ptr<Entry>& e) {
  auto& c = e->conn;
  // Drops only what the last request used: of 500 buffered bytes with 420 consumed, 80 stay and
  // the entry starts in Head, not Idle.
  if (c.consumed > 0) {
    c.buffer.erase(0, c.consumed);
    c.consumed = 0;
  }
  const auto now = Clock::now();
  e->waiting_since = now;
  if (c.buffer.empty()) {
    e->phase = Entry::Phase::Idle;
    e->deadline = now + limits_.idle_deadline;
  } else {
    e->phase = Entry::Phase::Head;
    e->deadline = now + limits_.head_deadline;
  }
  if (head_complete(c.buffer)) return dispatch(e);  // a pipelined request is already here
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.fd = c.fd;
  // The descriptor is unregistered at this point, being either new or back from a worker, so
  // adding it is right each time.
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c.fd, &ev) != 0) close_entry(e);
}

void RequestGate::on_readable(const std::shared_ptr<Entry>& e) {
  auto& c = e->conn;
  // Marks where the new bytes begin. If 100 bytes were held and the last three were "\r\n\r", the
  // search from 97 finds the end once "\n" arrives.
  const std::size_t before = c.buffer.size();
  bool ended = false;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      c.buffer.append(chunk, static_cast<std::size_t>(n));
      // The test follows the append, so the buffer can pass the bound by at most one chunk.
      if (c.buffer.size() > limits_.max_head_bytes) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  if (e->phase == Entry::Phase::Idle && !c.buffer.empty()) {
    e->phase = Entry::Phase::Head;
    // Set once, at the first byte; later bytes do not extend the time for the head.
    e->deadline = Clock::now() + limits_.head_deadline;
  }
  // A head may end inside the bytes read before this call: look a few bytes back.
  if (head_complete(c.buffer, before >= 3 ? before - 3 : 0)) {
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
    return dispatch(e);
  }
  // Tested only after the search for a complete head, so a client that sends its request and then
  // ends its side is still served.
  if (ended || c.buffer.size() > limits_.max_head_bytes) close_entry(e);
}

// The descriptor must be out of epoll by now, or the gate's thread would keep waking for bytes the
// worker is meant to read. The job's own shared pointer keeps the entry alive.
void RequestGate::dispatch(const std::shared_ptr<Entry>& e) {
  if (!workers_) return close_entry(e);  // no worker could be started: nothing answers
  e->phase = Entry::Phase::Serving;
  workers_->enqueue([this, e] {
    // Stays false if serving throws, so a failed request ends its connection.
    bool keep = false;
    try {
      keep = serve_(e->conn);
    } catch (const std::exception& ex) {
      log_error(kLogTarget, std::string("[media-server] request failed: ") + ex.what());
    } catch (...) {
    }
    {
      std::lock_guard l(mutex_);
      e->keep = keep;  // the gate's thread closes or keeps it
      returned_.push_back(e);
    }
    wake();
  });
}

// Pass a pointer held outside the map, since the erase drops the map's own. The descriptor becomes
// -1 at the end, which makes a second call do nothing.
void RequestGate::close_entry(const std::shared_ptr<Entry>& e, bool timed_out) {
  const int fd = e->conn.fd;
  if (fd < 0) return;
  if (e->phase != Entry::Phase::Serving) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  // Sent without waiting, so a client with a full socket buffer cannot stall the gate's thread.
  if (timed_out) (void)!::send(fd, kTimeoutAnswer.data(), kTimeoutAnswer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::close(fd);
  entries_.erase(fd);
  e->conn.fd = -1;
}

void RequestGate::expire() {
  const auto now = Clock::now();
  // Collected first, because close_entry erases from the map and would upset the loop over it.
  std::vector<std::shared_ptr<Entry>> late;
  for (const auto& [fd, e] : entries_)
    if (e->phase != Entry::Phase::Serving && e->deadline <= now) late.push_back(e);
  for (auto& e : late) close_entry(e, e->phase == Entry::Phase::Head);
}

int RequestGate::next_timeout_ms() const {
  auto soonest = Clock::now() + std::chrono::seconds(1);
  for (const auto& [fd, e] : entries_)
    if (e->phase != Entry::Phase::Serving) soonest = std::min(soonest, e->deadline);
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count();
  // The cast drops fractions, so 1 is added to wake after the deadline, not just before it: 7.9 ms
  // left becomes 7, then 8. A deadline already past gives 0 or 1.
  return static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000));
}

}  // namespace vm::media_server
