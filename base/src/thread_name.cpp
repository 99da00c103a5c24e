#include "velmaris/base/thread_name.hpp"

#include <pthread.h>

#include <cstring>

namespace vm {
namespace {
thread_local std::string t_full_name;
// Trivially constructed, so a signal handler can read it on any thread without initialising it.
thread_local char t_crash_name[256];
}

std::string short_thread_name(std::string_view full) {
  full = full.substr(0, full.find('\0'));
  if (full.size() <= 15) return std::string(full);
  size_t cut = 15;
  // Step back over continuation bytes so the cut never splits a character.
  while (cut > 0 && (static_cast<unsigned char>(full[cut]) & 0xC0) == 0x80) --cut;
  return std::string(full.substr(0, cut));
}

void set_thread_name(std::string_view full) {
  t_full_name.assign(full);
  size_t n = full.size() < sizeof t_crash_name - 1 ? full.size() : sizeof t_crash_name - 1;
  while (n > 0 && n < full.size() && (static_cast<unsigned char>(full[n]) & 0xC0) == 0x80) --n;
  std::memcpy(t_crash_name, full.data(), n);
  t_crash_name[n] = '\0';
  pthread_setname_np(pthread_self(), short_thread_name(full).c_str());
}

const std::string& thread_name() { return t_full_name; }

const char* thread_name_for_crash() { return t_crash_name; }

std::string os_thread_name() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

}  // namespace vm
