// Small I/O helpers shared by the archive export and import (internal to src/archives).
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "storage/project/errors.hpp"
#include "velmaris/base/json.hpp"

namespace vm::archives::archive_io {

// Sole owner of a descriptor, with -1 meaning none. Copying is deleted because two owners would
// close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor to the caller, who must close it from then on.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Syncs and closes; errors are thrown.
  void close_synced() {
    int fd = fd_;
    // Cleared before anything can throw, so the destructor does not close the number again.
    fd_ = -1;
    int sync_err = ::fsync(fd) == 0 ? 0 : errno;
    // Runs even after a failed sync, so the descriptor is not leaked; the sync error takes
    // precedence.
    int close_err = ::close(fd) == 0 ? 0 : errno;
    if (sync_err || close_err) storage::throw_errno(sync_err ? sync_err : close_err);
  }

 private:
  int fd_;
};

// May return fewer than n bytes; 0 means end of file. Interrupted calls are retried.
inline size_t read_some(int fd, char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) storage::throw_errno(errno);
  }
}

// write may accept part of the data: of 100 bytes with 60 taken, the loop goes on with the
// remaining 40.
inline void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      storage::throw_errno(errno);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Follows symbolic links, and any failure of stat counts as absent.
inline bool path_exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

inline uint64_t size_of(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) storage::throw_errno(errno);
  return static_cast<uint64_t>(st.st_size);
}

// Runs `f`, turning any failure into StorageError(prefix + its text).
template <class F>
auto with_prefix(const char* prefix, F f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    throw storage::StorageError(std::string(prefix) + storage::io_error_text(e));
  }
}

inline Json null_or(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace vm::archives::archive_io
