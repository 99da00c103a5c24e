/*
 * Answers small questions about paths with direct POSIX calls, and reads files or creates folders
 * for its callers. The yes/no tests answer false on any stat failure, a refused access included,
 * so false does not prove that the path is absent. The volume queries first climb to an existing
 * ancestor, so they also work for a folder not made yet.
 */
#include "storage/project/fs_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "storage/project/errors.hpp"
#include "velmaris/base/text.hpp"

namespace vm::storage {

bool exists_follow(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool is_dir_follow(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_follow(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_symlink_entry(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string lossy_name(const fs::path& p) { return lossy_utf8(p.filename().native()); }

std::string lossy_path(const fs::path& p) { return lossy_utf8(p.native()); }

std::string read_whole_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_errno(errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int e = errno;
      ::close(fd);
      throw_errno(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

void create_dirs(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) throw std::system_error(ec);
}

namespace {

// Climbs one parent at a time: with nothing there, "a/b" goes to "a", then to the empty path,
// answered as ".". The root is its own parent, which ends the loop.
fs::path nearest_existing(fs::path p) {
  while (!p.empty() && !exists_follow(p)) {
    fs::path parent = p.parent_path();
    if (parent == p) break;
    p = parent;
  }
  return p.empty() ? fs::path(".") : p;
}

}  // namespace

std::optional<uint64_t> available_bytes(const fs::path& p) {
  struct statvfs vs {};
  if (::statvfs(nearest_existing(p).c_str(), &vs) != 0) return std::nullopt;
  return static_cast<uint64_t>(vs.f_bavail) * static_cast<uint64_t>(vs.f_frsize);
}

std::optional<dev_t> device_of(const fs::path& p) {
  struct stat st {};
  if (::stat(nearest_existing(p).c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

}  // namespace vm::storage
