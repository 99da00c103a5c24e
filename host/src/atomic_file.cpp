#include "velmaris/host/atomic_file.hpp"

#include "velmaris/host/checked_folder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>

namespace vm::host {

namespace {

std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

[[noreturn]] void fail(int err, const std::string& what) { throw std::system_error(err, std::generic_category(), what); }

void write_all(int fd, const char* p, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail(errno, "write " + path);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void copy_into(int out, int dir, const std::string& name, const std::string& from, const std::string& tmp) {
  int in = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(errno, "open " + from);
  char buf[1 << 16];
  for (;;) {
    ssize_t r = ::read(in, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(in);
      fail(e, "read " + from);
    }
    if (r == 0) break;
    try {
      write_all(out, buf, static_cast<size_t>(r), tmp);
    } catch (...) {
      ::close(in);
      throw;
    }
  }
  ::close(in);
}

}  // namespace

std::string temporary_sibling(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  std::string dir = parent_of(path);
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return (dir == "/" ? std::string() : dir) + "/." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

void sync_parent_folder(const std::string& path) {
  int d = ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
}

namespace {

// The folder a write happens in, held open so that the temporary file, the copy of the current
// content and the rename all reach the same folder.
struct WriteFolder {
  std::optional<CheckedFolder> checked;
  int plain = -1;
  ~WriteFolder() {
    if (plain >= 0) ::close(plain);
  }
  int fd() const { return checked ? checked->fd() : plain; }
};

void open_write_folder(WriteFolder& folder, const std::string& path, bool canonical) {
  const std::string dir = parent_of(path);
  if (canonical) {
    try {
      folder.checked.emplace(dir);
    } catch (const FolderChanged&) {
      fail(EXDEV, "folder of " + path + " changed since it was checked");
    }
    return;
  }
  folder.plain = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.plain < 0 && errno == EACCES) folder.plain = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder.plain < 0) fail(errno, "create " + temporary_sibling(path));
}

std::string name_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void write_file_atomic(const std::string& path, std::string_view data, const AtomicWriteOptions& o) {
  WriteFolder folder;
  open_write_folder(folder, path, o.canonical_target);
  const int dir = folder.fd();
  const std::string name = name_of(path);
  struct stat st {};
  bool exists = ::fstatat(dir, name.c_str(), &st, 0) == 0;
  if (!exists && errno != ENOENT) fail(errno, "stat " + path);
  if (exists && o.create_new) fail(EEXIST, path);
  if (!exists && !o.create) fail(ENOENT, path);
  if (exists && S_ISDIR(st.st_mode)) fail(EISDIR, path);

  std::string tmp = temporary_sibling(path);
  const std::string tmp_name = name_of(tmp);
  mode_t mode = o.mode ? *o.mode : 0666;
  int fd = ::openat(dir, tmp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) fail(errno, "create " + tmp);
  try {
    if (exists && o.append) copy_into(fd, dir, name, path, tmp);
    write_all(fd, data.data(), data.size(), tmp);
    if (exists) {
      if (::fchmod(fd, st.st_mode & 07777) != 0) fail(errno, "chmod " + tmp);
    } else if (o.mode) {
      if (::fchmod(fd, *o.mode & 07777) != 0) fail(errno, "chmod " + tmp);
    }
    if (::fsync(fd) != 0) fail(errno, "fsync " + tmp);
    int fd_copy = fd;
    fd = -1;
    if (::close(fd_copy) != 0) fail(errno, "close " + tmp);
    if (o.create_new) {
      if (::renameat2(dir, tmp_name.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0)
        fail(errno, "rename " + tmp + " to " + path);
    } else if (::renameat(dir, tmp_name.c_str(), dir, name.c_str()) != 0) {
      fail(errno, "rename " + tmp + " to " + path);
    }
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir, tmp_name.c_str(), 0);
    throw;
  }
  ::fsync(dir);  // errors ignored, as for sync_parent_folder (EBADF on a crossing-only folder)
}

}  // namespace vm::host
