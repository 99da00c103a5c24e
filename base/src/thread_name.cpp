#include "velmaris/base/thread_name.hpp"

#include <pthread.h>

namespace vm {
namespace {
thread_local std::string t_full_name;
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
  pthread_setname_np(pthread_self(), short_thread_name(full).c_str());
}

const std::string& thread_name() { return t_full_name; }

std::string os_thread_name() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

}  // namespace vm
