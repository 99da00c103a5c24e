#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "audio_bridge/relay_route.hpp"

namespace vm::native_audio_relay {

namespace {

// "0100007F:1F90": the address as the kernel prints it (its 32-bit value in hex, host order)
// and the port in hex.
std::string table_key(const std::string& addr, int port) {
  in_addr a{};
  if (inet_pton(AF_INET, addr.c_str(), &a) != 1) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08X:%04X", static_cast<unsigned>(a.s_addr), static_cast<unsigned>(port));
  return buf;
}

enum class Owner { Same, Other, Unknown };

// The owner of the TCP socket whose own end is `own` and whose remote end is `remote`, asked of
// the kernel for that one socket (sock_diag), so the cost does not grow with the machine's
// socket count. Unknown when the query cannot be made or answered: the caller then reads the
// socket table.
Owner socket_owner(const in_addr& own, int own_port, const in_addr& remote, int remote_port) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return Owner::Unknown;
  const timeval wait{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  ask.request.id.idiag_sport = htons(static_cast<uint16_t>(own_port));
  ask.request.id.idiag_dport = htons(static_cast<uint16_t>(remote_port));
  ask.request.id.idiag_src[0] = own.s_addr;
  ask.request.id.idiag_dst[0] = remote.s_addr;
  ask.request.id.idiag_cookie[0] = ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  Owner owner = Owner::Unknown;
  if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof ask) {
    alignas(nlmsghdr) char buf[8192];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    const auto* h = reinterpret_cast<const nlmsghdr*>(buf);
    if (n > 0 && NLMSG_OK(h, static_cast<unsigned>(n))) {
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        owner = m->idiag_uid == static_cast<uint32_t>(geteuid()) ? Owner::Same : Owner::Other;
      } else if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        // No such socket: none of this machine's, so no user of it may use the route.
        if (static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error == -ENOENT) owner = Owner::Other;
      }
    }
  }
  ::close(fd);
  return owner;
}

}  // namespace

bool peer_is_same_user(const std::string& peer_addr, int peer_port, const std::string& local_addr, int local_port) {
  const std::string peer = table_key(peer_addr, peer_port);
  const std::string local = table_key(local_addr, local_port);
  if (peer.empty() || local.empty()) return false;
  in_addr peer_in{}, local_in{};
  ::inet_pton(AF_INET, peer_addr.c_str(), &peer_in);
  ::inet_pton(AF_INET, local_addr.c_str(), &local_in);
  // The client's end of the connection: its own address is our peer, its remote is us.
  switch (socket_owner(peer_in, peer_port, local_in, local_port)) {
    case Owner::Same: return true;
    case Owner::Other: return false;
    case Owner::Unknown: break;
  }
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, own, remote, state, queues, timer, retransmits;
    unsigned long uid = 0;
    if (!(fields >> slot >> own >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    // The client's end of the connection: its own address is our peer, its remote is us.
    if (own == peer && remote == local) return uid == static_cast<unsigned long>(geteuid());
  }
  return false;
}

}  // namespace vm::native_audio_relay
