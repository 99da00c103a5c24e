/*
 * Decides whether a TCP port is listened on solely by one process group, using the proc file
 * system. Listening sockets are found by inode in the IPv4 and IPv6 tables, the group's sockets by
 * the descriptor links of its processes, and the first set must lie within the second. Each call
 * reads everything again, so the answer describes that moment only.
 */
#include "engines/grammar/port_owner.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace vm::grammar {

namespace {

constexpr std::string_view kListenState = "0A";

// Separates process and descriptor numbers from other entries such as "." and "self"; an empty
// name is refused.
bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Rows of /proc/net/tcp{,6}: "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...",
// the local address as "HEXADDR:HEXPORT".
void collect_listeners(const std::string& table, uint16_t port, std::set<unsigned long>& out) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    // Fields are read only to reach the inode in tenth place; a row that does not parse is
    // skipped.
    if (!(row >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    if (state != kListenState) continue;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    // The port is hexadecimal: "0100007F:1F90" gives 0x1F90, or 8080. Searching for the last colon
    // leaves the address part out.
    const unsigned long local_port = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
    if (local_port == port && inode != 0) out.insert(inode);
  }
}

// The process group of /proc/<pid>/stat: the third field after the command name in parentheses.
bool process_group_of(const std::string& stat_path, pid_t& group) {
  std::ifstream in(stat_path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may itself contain spaces or parentheses, so the last ")" is used: "12 (a) b)
  // S 1 500" leaves "S 1 500", hence group 500. A process that has just ended gives no text and
  // returns false.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  long parent = 0, pgrp = 0;
  if (!(rest >> state >> parent >> pgrp)) return false;
  group = static_cast<pid_t>(pgrp);
  return true;
}

void collect_process_sockets(const std::string& fd_dir, std::set<unsigned long>& out) {
  DIR* dir = ::opendir(fd_dir.c_str());
  if (!dir) return;
  constexpr std::string_view prefix = "socket:[";
  while (dirent* e = ::readdir(dir)) {
    if (!all_digits(e->d_name)) continue;
    char target[128];
    const std::string link = fd_dir + "/" + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    // readlink adds no terminating zero, so the view is limited to the `n` bytes written.
    const std::string_view t(target, static_cast<size_t>(n));
    if (t.substr(0, prefix.size()) != prefix) continue;
    // For "socket:[12345]" the number starts after the prefix and parsing stops at "]", giving
    // 12345.
    out.insert(std::strtoul(target + prefix.size(), nullptr, 10));
  }
  ::closedir(dir);
}

}  // namespace

// Both tables feed one set, since a server may listen over IPv4, IPv6 or both.
std::set<unsigned long> listening_socket_inodes(uint16_t port, const std::string& proc) {
  std::set<unsigned long> inodes;
  collect_listeners(proc + "/net/tcp", port, inodes);
  collect_listeners(proc + "/net/tcp6", port, inodes);
  return inodes;
}

std::set<unsigned long> group_socket_inodes(pid_t group, const std::string& proc) {
  std::set<unsigned long> inodes;
  DIR* dir = ::opendir(proc.c_str());
  if (!dir) return inodes;
  while (dirent* e = ::readdir(dir)) {
    if (!all_digits(e->d_name)) continue;
    const std::string base = proc + "/" + e->d_name;
    pid_t pgrp = 0;
    // Processes that vanish during the scan or belong to another group are passed over.
    if (!process_group_of(base + "/stat", pgrp) || pgrp != group) continue;
    collect_process_sockets(base + "/fd", inodes);
  }
  ::closedir(dir);
  return inodes;
}

bool port_listened_only_by_group(uint16_t port, pid_t group) {
  const auto listeners = listening_socket_inodes(port);
  // Without this test, a port nobody listens on would pass the loop below and count as owned.
  if (listeners.empty()) return false;
  const auto owned = group_socket_inodes(group);
  // One foreign listener is enough for false. A descriptor folder that cannot be opened adds no
  // inodes, so that too leads towards false, not true.
  for (unsigned long inode : listeners)
    if (!owned.count(inode)) return false;
  return true;
}

}  // namespace vm::grammar
