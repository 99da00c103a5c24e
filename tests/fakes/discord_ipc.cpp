/*
 * Runs a Unix socket server on a background thread and serves one client at a time. start()
 * listens before the thread begins; serve() then accepts a connection and stays in handle_client()
 * until it ends. There, received bytes are cut into frames, recorded under mutex_ and then
 * answered, while tests read the record through frames() and wait_frames(). The loops check the
 * atomics running_ and drop_ between polls of 20 ms, so stop() and drop_client() act with a short
 * delay.
 */
#include "discord_ipc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vm::fakes {
namespace {

void put_u32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// The unsigned cast keeps a byte such as 0xFF from sign-extending over the bytes already gathered.
uint32_t get_u32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// MSG_NOSIGNAL turns a write to a client that has gone into an error result, where SIGPIPE would
// end the test process.
void send_frame(int fd, uint32_t op, const Json& body) {
  const std::string text = to_compact(body);
  std::string frame(8, '\0');
  put_u32(frame.data(), op);
  put_u32(frame.data() + 4, static_cast<uint32_t>(text.size()));
  frame += text;
  (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

}  // namespace

FakeDiscord::FakeDiscord(std::string socket_path) : path_(std::move(socket_path)) {}

FakeDiscord::~FakeDiscord() { stop(); }

void FakeDiscord::start() {
  if (running_) return;
  ::unlink(path_.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Equality is refused too, because the copy below includes the terminating zero.
  if (path_.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 4) != 0)
    throw std::runtime_error("fake Discord cannot listen on " + path_);
  running_ = true;
  thread_ = std::thread([this] { serve(); });
}

void FakeDiscord::stop() {
  if (!running_) return;
  running_ = false;
  // The thread uses listen_fd_ and closes its own client, so it must end before the listener is
  // closed.
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  ::unlink(path_.c_str());
}

void FakeDiscord::drop_client() { drop_ = true; }

std::vector<FakeDiscord::Frame> FakeDiscord::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

bool FakeDiscord::wait_frames(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before waiting, so frames received earlier count; a timeout gives
  // false.
  return cv_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

void FakeDiscord::serve() {
  while (running_) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 20) <= 0) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    // A drop requested while nobody was connected must not close this new client.
    drop_ = false;
    handle_client(client);
    ::close(client);
  }
}

void FakeDiscord::handle_client(int fd) {
  std::string buffer;
  while (running_ && !drop_) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 20) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    buffer.append(chunk, static_cast<size_t>(n));
    // One recv may bring several frames or part of one: a length of 10 waits until 18 bytes are
    // buffered.
    while (buffer.size() >= 8) {
      const uint32_t op = get_u32(buffer.data());
      const uint32_t length = get_u32(buffer.data() + 4);
      if (buffer.size() < 8 + static_cast<size_t>(length)) break;
      Json body = parse_json_strict(buffer.substr(8, length));
      buffer.erase(0, 8 + static_cast<size_t>(length));
      {
        // Recording comes before the reply, so a client that has its answer can count on the frame
        // being in frames().
        std::lock_guard lock(mutex_);
        frames_.push_back({op, body});
      }
      cv_.notify_all();
      if (op == 0) {
        send_frame(fd, 1, Json{{"cmd", "DISPATCH"}, {"evt", "READY"}, {"data", {{"v", 1}}}});
      } else if (op == 1) {
        Json reply = Json::object();
        reply["cmd"] = body.value("cmd", "");
        reply["data"] = body.contains("args") && body["args"].contains("activity") ? body["args"]["activity"] : Json(nullptr);
        reply["evt"] = nullptr;
        reply["nonce"] = body.value("nonce", "");
        send_frame(fd, 1, reply);
      } else if (op == 2) {
        return;
      } else if (op == 3) {
        send_frame(fd, 4, body);
      }
    }
  }
}

}  // namespace vm::fakes
