/*
 * Answers HTTP requests with hand-written bytes, so that the answer can be wrong or incomplete in
 * chosen ways. One thread accepts connections and gives each a worker thread, which reads the
 * request head, records it, copies the RangeFile of its path and sends the answer. The maps and
 * the worker list are guarded by mutex_, while the stop flags and the in-flight counters are
 * atomics. Shutdown depends on order: flags first, then the accepting thread, then the workers.
 */
#include "range_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vm::fakes {

namespace {

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // May take part of the data, hence the loop. MSG_NOSIGNAL turns a client that has hung up into
    // an error return instead of a SIGPIPE that would end the test process.
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// "bytes=N-" -> N; anything else -> nullopt.
std::optional<std::size_t> range_start(const std::string& value) {
  if (value.rfind("bytes=", 0) != 0 || value.back() != '-') return std::nullopt;
  try {
    // "bytes=1000-" has 11 characters, so this reads the 4 from position 6, "1000". "bytes=-"
    // leaves an empty string, on which stoull throws.
    return static_cast<std::size_t>(std::stoull(value.substr(6, value.size() - 7)));
  } catch (...) {
    return std::nullopt;
  }
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

FakeRangeServer::FakeRangeServer() : stopping_(std::make_shared<std::atomic<bool>>(false)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("fake range server: socket");
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname below reads the choice back before the thread
  // starts.
  addr.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0)
    throw std::runtime_error("fake range server: cannot bind 127.0.0.1");
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { accept_loop(); });
}

FakeRangeServer::~FakeRangeServer() {
  closing_.store(true);
  // Ends stalled answers, which poll this flag; without it the joins below would hang on them.
  stopping_->store(true);
  ::shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
  std::vector<std::thread> workers;
  {
    std::lock_guard l(mutex_);
    // The accepting thread has ended, so the list no longer grows. It is moved out of the lock
    // because a worker still needs mutex_ in answer(), and joining under the lock could deadlock.
    workers.swap(workers_);
  }
  for (auto& w : workers)
    if (w.joinable()) w.join();
}

std::string FakeRangeServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeRangeServer::serve(const std::string& path, RangeFile file) {
  std::lock_guard l(mutex_);
  files_[path] = std::move(file);
}

std::size_t FakeRangeServer::hits(const std::string& path) const {
  std::lock_guard l(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

std::vector<RangeRequest> FakeRangeServer::requests() const {
  std::lock_guard l(mutex_);
  return requests_;
}

void FakeRangeServer::accept_loop() {
  while (!closing_.load()) {
    pollfd p{listener_, POLLIN, 0};
    // The 50 ms timeout bounds how long a set closing_ goes unnoticed.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A client that connects and sends nothing makes recv fail after 5 seconds, so its worker ends
    // and can be joined.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::lock_guard l(mutex_);
    workers_.emplace_back([this, fd] {
      answer(fd);
      ::close(fd);
    });
  }
}

void FakeRangeServer::answer(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  RangeRequest request;
  {
    const auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives "/a".
    request.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = head.find("\r\n") + 2;
    while (pos < head.size()) {
      const auto end = head.find("\r\n", pos);
      if (end == pos || end == std::string::npos) break;
      const std::string line = head.substr(pos, end - pos);
      const auto colon = line.find(':');
      if (colon != std::string::npos && lower(line.substr(0, colon)) == "range") {
        std::string v = line.substr(colon + 1);
        v.erase(0, v.find_first_not_of(' '));
        request.range = v;
      }
      pos = end + 2;
    }
  }
  std::optional<RangeFile> file;
  {
    std::lock_guard l(mutex_);
    // Unknown paths are counted and recorded too. The file is copied below, so serve() may replace
    // it while this answer is running.
    ++hits_[request.path];
    requests_.push_back(request);
    if (auto it = files_.find(request.path); it != files_.end()) file = it->second;
  }
  const std::size_t now = ++active_;
  std::size_t seen = max_active_.load();
  // Raises the maximum to now. A failed exchange reloads seen, and the loop ends once another
  // thread has recorded as much or more.
  while (now > seen && !max_active_.compare_exchange_weak(seen, now)) {
  }
  // A request stops counting as active just before its last bytes go out: the client may then
  // start its next request while this thread, preempted, has not returned yet.
  struct Leave {
    std::atomic<std::size_t>& a;
    bool left = false;
    void now() {
      // The flag keeps the count right when now() is called early and the destructor calls it
      // again; the destructor covers the early returns.
      if (!left) --a;
      left = true;
    }
    ~Leave() { now(); }
  } leave{active_};

  const auto stalled = [this] {
    while (!stopping_->load() && !released_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  if (!file) {
    const std::string r = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
    leave.now();
    send_all(fd, r.data(), r.size());
    return;
  }
  if (file->stall_before_head) return stalled();
  const std::string& body = file->shared_body ? *file->shared_body : file->body;

  int status = file->status;
  std::size_t from = 0;
  std::string content_range;
  const auto start = request.range ? range_start(*request.range) : std::nullopt;
  if (request.range && file->range != RangeFile::Range::Ignore) {
    // With a 100-byte body, "bytes=99-" gets the last byte and "bytes=100-" gets 416.
    if (file->range == RangeFile::Range::Unsatisfiable || (start && *start >= body.size())) {
      const std::string r = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                            std::to_string(body.size()) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      leave.now();
      send_all(fd, r.data(), r.size());
      return;
    }
    status = 206;
    // A Range that range_start() cannot read is also answered 206 from 0.
    from = file->range == RangeFile::Range::WrongStart ? 0 : start.value_or(0);
    // A 1000-byte body asked from 400 gives "bytes 400-999/1000" and a Content-Length of 600.
    content_range = "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                    std::to_string(body.size());
  }
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  if (!content_range.empty()) r += "Content-Range: " + content_range + "\r\n";
  if (file->announce_length) r += "Content-Length: " + std::to_string(body.size() - from) + "\r\n";
  r += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
  // With no body to follow, the head holds the last bytes.
  if (body.size() == from) leave.now();
  if (!send_all(fd, r.data(), r.size())) return;

  std::size_t sent = 0;
  const std::size_t length = body.size() - from;
  while (sent < length) {
    if (stopping_->load()) return;
    if (file->stall_at && sent >= *file->stall_at) return stalled();
    if (file->cut_at && sent >= *file->cut_at) return;
    std::size_t n = std::min(file->piece, length - sent);
    // Trims the piece so that the stall or cut falls on the exact byte: with pieces of 65536 and
    // cut_at 100000 the sends are 65536 and 34464. Both limits count from the start of this
    // answer, not of the file.
    if (file->stall_at) n = std::min(n, *file->stall_at - sent);
    if (file->cut_at) n = std::min(n, *file->cut_at - sent);
    // Skipped before the first piece, so the pause falls between pieces.
    if (sent > 0 && file->pace.count() > 0) std::this_thread::sleep_for(file->pace);
    if (sent + n == length) leave.now();
    if (!send_all(fd, body.data() + from + sent, n)) return;
    sent += n;
  }
  if (file->stall_at && sent >= *file->stall_at && *file->stall_at < length) stalled();
}

}  // namespace vm::fakes
