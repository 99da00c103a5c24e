/*
 * Turns code addresses into an object file plus an offset, in two ways for two situations. Inside
 * a signal handler, location_of scans the memory map line by line with fixed stack buffers until a
 * mapping contains the address. In a terminate handler, throw_site may use the dynamic loader's
 * tables instead, and walks the current stack past the C++ runtime's frames to the code that
 * called them.
 */
#include "shell/crash/code_location.hpp"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace vm::crash {

// "<object>+0x<offset>" of `pc` from /proc/self/maps (read with plain system calls).
void location_of(uintptr_t pc, Buf& out) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.put_hex(pc);
    return;
  }
  char chunk[4096];
  char line[1024];
  // Line state lives outside the read loop because a line may span two chunks. Characters beyond
  // 1,023 are dropped, so an overlong line is cut and the next still starts fresh.
  size_t line_len = 0;
  char base_path[512] = {};
  uintptr_t base_start = 0;
  bool found = false;
  auto parse_hex = [](const char*& p) {
    uintptr_t v = 0;
    for (;; ++p) {
      const char c = *p;
      if (c >= '0' && c <= '9') v = v * 16 + static_cast<uintptr_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<uintptr_t>(c - 'a' + 10);
      else break;
    }
    return v;
  };
  auto skip_spaces = [](const char*& p) {
    while (*p == ' ') ++p;
  };
  auto skip_token = [](const char*& p) {
    while (*p && *p != ' ') ++p;
  };
  // "start-end perms offset dev inode   path"
  auto handle_line = [&](char* s) {
    const char* p = s;
    const uintptr_t start = parse_hex(p);
    if (*p++ != '-') return;
    const uintptr_t end = parse_hex(p);
    skip_spaces(p);
    skip_token(p);  // perms
    skip_spaces(p);
    const uintptr_t offset = parse_hex(p);
    skip_spaces(p);
    skip_token(p);  // device
    skip_spaces(p);
    skip_token(p);  // inode
    skip_spaces(p);
    const char* path = p;
    // An object's mappings follow one another, its first with file offset 0. That start is
    // remembered as the load base for the later mappings of the same path.
    if (offset == 0 && std::strlen(path) < sizeof base_path) {
      std::strcpy(base_path, path);
      base_start = start;
    }
    if (pc >= start && pc < end) {
      found = true;
      // Segments may sit further from the base than their file offset says. With the base at
      // 0x1000000 and code from offset 0x21000 mapped at 0x1022000, an address of 0x1022010 gives
      // 0x22010 by the base, but 0x21010 by start - offset.
      const uintptr_t base = (path[0] != '\0' && std::strcmp(path, base_path) == 0) ? base_start : start - offset;
      out.put(path[0] ? path : "?");
      out.put("+");
      out.put_hex(pc - base);
    }
  };
  for (ssize_t n; !found && (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
    for (ssize_t i = 0; i < n && !found; ++i) {
      if (chunk[i] == '\n') {
        line[line_len] = '\0';
        handle_line(line);
        line_len = 0;
      } else if (line_len < sizeof line - 1) {
        line[line_len++] = chunk[i];
      }
    }
  }
  ::close(fd);
  if (!found) out.put_hex(pc);
}

// An uncaught exception does not unwind before std::terminate: the throwing frame is still on
// the stack, right after the runtime's own frames.
std::string throw_site() {
  void* frames[48];
  const int n = ::backtrace(frames, 48);
  bool in_runtime = false;
  for (int i = 0; i < n; ++i) {
    Dl_info dl{};
    if (!::dladdr(frames[i], &dl) || !dl.dli_fname) continue;
    // Frames before the first runtime frame belong to the handler itself and are passed over; the
    // first other frame after the runtime's is the answer.
    const bool runtime = std::strstr(dl.dli_fname, "libstdc++") || std::strstr(dl.dli_fname, "libgcc_s");
    if (runtime) {
      in_runtime = true;
    } else if (in_runtime) {
      char text[1200];
      Buf b{text, sizeof text};
      b.put(dl.dli_fname);
      b.put("+");
      // A frame holds the return address, which may already belong to the next source line; one
      // byte less falls within the call.
      b.put_hex(reinterpret_cast<uintptr_t>(frames[i]) - 1 - reinterpret_cast<uintptr_t>(dl.dli_fbase));
      return text;
    }
  }
  return "unknown";
}

}  // namespace vm::crash
