/*
 * Lets httplib read and write a gated connection through poll-bounded socket calls. Reads use up
 * the gate's buffer before touching the socket, and advance the count that later tells the gate
 * where the next request begins.
 */
#include "media/media_server/gate_stream.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vm::media_server {

namespace {

// Hang-ups and errors count as ready too, so the caller's next socket call reports them instead of
// waiting out the time.
bool wait_for(int fd, short what, std::chrono::milliseconds timeout) {
  pollfd p{fd, what, 0};
  for (;;) {
    const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && (p.revents & (what | POLLHUP | POLLERR)) != 0;
  }
}

}  // namespace

bool GateStream::is_readable() const {
  return conn_.consumed < conn_.buffer.size() || wait_for(conn_.fd, POLLIN, read_timeout_);
}

bool GateStream::is_writable() const {
  if (!wait_for(conn_.fd, POLLOUT, write_timeout_)) return false;
  // A peer that has gone away reads as end of stream; pending request bytes mean it is there.
  if (!wait_for(conn_.fd, POLLIN, std::chrono::milliseconds(0))) return true;
  char byte;
  // Peeking leaves the byte for the next read; a result of 0 means the peer has ended its side.
  return ::recv(conn_.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

ssize_t GateStream::read(char* ptr, size_t size) {
  if (conn_.consumed < conn_.buffer.size()) {
    // May return less than asked: with 10 bytes buffered and 4096 wanted it gives 10, without
    // waiting for the socket.
    const size_t n = std::min(size, conn_.buffer.size() - conn_.consumed);
    std::memcpy(ptr, conn_.buffer.data() + conn_.consumed, n);
    conn_.consumed += n;
    return static_cast<ssize_t>(n);
  }
  if (!wait_for(conn_.fd, POLLIN, read_timeout_)) return -1;
  for (;;) {
    const ssize_t n = ::recv(conn_.fd, ptr, size, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

ssize_t GateStream::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  for (;;) {
    // MSG_NOSIGNAL turns a broken connection into -1 instead of a SIGPIPE that could end the
    // process.
    const ssize_t n = ::send(conn_.fd, ptr, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void GateStream::get_remote_ip_and_port(std::string& ip, int& port) const { socket_address(conn_.fd, true, ip, port); }

void GateStream::get_local_ip_and_port(std::string& ip, int& port) const { socket_address(conn_.fd, false, ip, port); }

}  // namespace vm::media_server
