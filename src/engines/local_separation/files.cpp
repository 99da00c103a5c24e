/*
 * Thin POSIX wrappers and one text trimmer for the engine modules; failures come back as return
 * values or are dropped, so callers choose the error text.
 */
#include "engines/local_separation/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "velmaris/base/text.hpp"

namespace vm::local_separation {

bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void remove_tree_quietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    const std::size_t n = white_space_len(s, b);
    if (!n) break;
    b += n;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Example: U+00A0 is the bytes C2 A0. Stepping back from A0 over continuation bytes lands on
    // C2, and the character is cut only when its white-space length, 2, reaches exactly to e.
    std::size_t start = e - 1;  // back to the first byte of the last character
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (white_space_len(s, start) != e - start) break;
    e = start;
  }
  return s.substr(b, e - b);
}

bool read_whole_file(const std::string& path, std::string& out, int& err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  out.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before it delivered anything, so the same read is tried
      // again.
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      err = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace vm::local_separation
