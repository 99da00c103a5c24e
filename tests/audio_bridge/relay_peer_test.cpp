// The relay route's same-user check on real loopback connections: this process's own client
// passes, a connection that does not exist does not, and (when the suite runs as root, so that
// a child can become another user) another user's client does not.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio_bridge/relay_route.hpp"

namespace vm::native_audio_relay {
namespace {

struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  Listener() {
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "listener";
    const timeval bound{30, 0};  // a client that never comes fails the test instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  }
  ~Listener() { ::close(fd); }
  int port() const { return ntohs(addr.sin_port); }
  // The accepted end and the client's port.
  std::pair<int, int> accept() const {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int s = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    return {s, ntohs(peer.sin_port)};
  }
};

TEST(RelayPeer, OnlyThisUsersLiveClientPasses) {
  Listener l;
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&l.addr), sizeof l.addr), 0);
  const auto [server, client_port] = l.accept();
  ASSERT_GE(server, 0);
  EXPECT_TRUE(peer_is_same_user("127.0.0.1", client_port, "127.0.0.1", l.port()));
  EXPECT_FALSE(peer_is_same_user("127.0.0.1", client_port == 1 ? 2 : 1, "127.0.0.1", l.port()));
  EXPECT_FALSE(peer_is_same_user("not an address", client_port, "127.0.0.1", l.port()));
  ::close(server);
  ::close(client);
}

TEST(RelayPeer, AnotherUsersClientIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a client as another user";
  Listener l;
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another user's client: connects, then waits for the parent to close the pipe.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int c = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(c, reinterpret_cast<const sockaddr*>(&l.addr), sizeof l.addr) != 0) ::_exit(3);
    char b;
    ::close(hold[1]);
    (void)::read(hold[0], &b, 1);
    ::_exit(0);
  }
  ::close(hold[0]);
  const auto [server, client_port] = l.accept();
  ASSERT_GE(server, 0);
  EXPECT_FALSE(peer_is_same_user("127.0.0.1", client_port, "127.0.0.1", l.port()));
  ::close(hold[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(server);
}

}  // namespace
}  // namespace vm::native_audio_relay
