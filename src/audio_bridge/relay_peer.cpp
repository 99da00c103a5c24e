#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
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

}  // namespace

bool peer_is_same_user(const std::string& peer_addr, int peer_port, const std::string& local_addr, int local_port) {
  const std::string peer = table_key(peer_addr, peer_port);
  const std::string local = table_key(local_addr, local_port);
  if (peer.empty() || local.empty()) return false;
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
