/*
 * Restarts the program inside an AppImage with the system's Wayland client library preloaded.
 * prepare checks the environment, takes the first candidate library whose ELF header fits, finds
 * its own executable, and calls execve with the same arguments and an extended environment. If any
 * step fails, it returns and start-up continues in the current process. The new process finds both
 * LD_PRELOAD and the marker set, so reexec_wanted answers false there.
 */
#include "shell/linux_startup/appimage_wayland.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velmaris/base/text.hpp"

extern char** environ;

namespace vm::linux_startup {

namespace {

constexpr const char* kMarker = "VELMARIS_APPIMAGE_WAYLAND_REEXEC";

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The running executable, as the kernel knows it.
std::optional<std::string> executable_path() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

const std::vector<std::string>& wayland_client_candidates() {
  static const std::vector<std::string> candidates = {
      "/usr/lib/x86_64-linux-gnu/libwayland-client.so.0",
      "/usr/lib64/libwayland-client.so.0",
      "/usr/lib/libwayland-client.so.0",
      "/lib64/libwayland-client.so.0",
      "/lib/libwayland-client.so.0",
  };
  return candidates;
}

bool is_x86_64_shared_object(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char h[20];
  std::size_t got = 0;
  // A read may return fewer bytes than asked or be interrupted by a signal, so it is repeated
  // until the 20 bytes are in or the file ends.
  while (got < sizeof h) {
    const ssize_t n = ::read(fd, h + got, sizeof h - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got < sizeof h) return false;
  // After the magic bytes come class 2 (64-bit), data 1 (little-endian) and version 1. The type at
  // offset 16 must be 3 (shared object) and the machine at 18 must be 62 (x86-64), stored as 3E
  // 00.
  return h[0] == 0x7F && h[1] == 'E' && h[2] == 'L' && h[3] == 'F' && h[4] == 2 && h[5] == 1 && h[6] == 1 &&
         le16(h + 16) == 3 && le16(h + 18) == 62;
}

std::optional<std::string> choose_wayland_library(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates)
    if (is_x86_64_shared_object(c)) return c;
  return std::nullopt;
}

bool reexec_wanted() {
  const char* appimage = std::getenv("APPIMAGE");
  // Presence is what counts for the last two variables: even an empty LD_PRELOAD prevents the
  // restart.
  return appimage && *appimage && !std::getenv("LD_PRELOAD") && !std::getenv(kMarker);
}

void prepare(int argc, char** argv) {
  if (!reexec_wanted()) return;
  const auto library = choose_wayland_library(wayland_client_candidates());
  if (!library) return;
  const auto exe = executable_path();
  if (!exe) return;

  // The arguments after the program path go on as raw bytes; argv[0] stays what it was.
  std::vector<char*> args;
  // argv may be empty, in which case the executable's path stands in for argv[0].
  args.push_back(argc > 0 ? argv[0] : const_cast<char*>(exe->c_str()));
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);

  // env will point into these strings, so the vector is filled completely first and must live
  // until execve.
  std::vector<std::string> added = {"LD_PRELOAD=" + *library, std::string(kMarker) + "=1"};
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "LD_PRELOAD=", 11) == 0) continue;
    env.push_back(*e);
  }
  for (auto& a : added) env.push_back(a.data());
  env.push_back(nullptr);

  ::execve(exe->c_str(), args.data(), env.data());
  // execve returns only on failure; errno is copied before later calls can change it.
  const int e = errno;
  std::fprintf(stderr, "[linux-startup] Could not restart with system Wayland: %s\n", os_error_text(e).c_str());
  std::fflush(stderr);
}

}  // namespace vm::linux_startup
