// Who listens on a loopback port. The grammar server's port is chosen free and handed to the
// child, so another program can take it in between; texts sent to that port must reach our
// child only, which these tests confirm from the kernel's socket tables (Linux /proc).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>

namespace vm::grammar {

// Inodes of the TCP sockets listening on `port` (IPv4 and IPv6, any address), from the
// tables at `proc` (normally "/proc").
std::set<unsigned long> listening_socket_inodes(uint16_t port, const std::string& proc = "/proc");

// Inodes of the sockets held open by the processes of process group `group`.
std::set<unsigned long> group_socket_inodes(pid_t group, const std::string& proc = "/proc");

// True when something listens on `port` and every listening socket there belongs to `group`.
bool port_listened_only_by_group(uint16_t port, pid_t group);

}  // namespace vm::grammar
