/*
 * Moves files, folders and links from one tree into another, removing a source only once its
 * content stands at the destination. move_merge takes a whole tree: it renames where the
 * destination is free, walks into folders present on both sides, drops sources identical to what
 * is there and records the rest as collisions. Where a rename cannot cross file systems,
 * copy_then_delete copies to a temporary sibling, renames that and then deletes the source. System
 * errors are thrown midway: what was already moved stays moved, the rest remains at the source.
 */
#include "storage/data_migration/migration_fsops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "storage/project/errors.hpp"
#include "storage/project/fs_util.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/base/text.hpp"

namespace vm::data_migration {

namespace fs = std::filesystem;
using storage::throw_errno;
using storage::exists_follow;
using storage::is_dir_follow;
using storage::is_regular_follow;
using storage::create_dirs;

namespace {

// Null means the system's rename; a test can put its own function here to provoke failures.
std::atomic<RenameFn> g_rename{nullptr};

int do_rename(const char* from, const char* to) {
  RenameFn fn = g_rename.load();
  return fn ? fn(from, to) : ::rename(from, to);
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

int open_read(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_errno(errno);
  return fd;
}

// Reads up to n bytes; fewer only at the end of the file.
size_t read_full(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno);
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

void write_full(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Replaces the extension, so "take.wav" becomes "take.part-migration" in the same folder. Being
// beside the destination keeps the final rename within one file system.
fs::path part_path(const fs::path& destination) {
  fs::path tmp = destination;
  tmp.replace_extension(".part-migration");
  return tmp;
}

// Content and permission bits of the regular file `source` into a fresh `tmp`, synced.
void copy_file_to(const fs::path& source, const fs::path& tmp) {
  // Non-blocking and not through a link: whatever replaced the checked file since, opening it
  // must not wait for a writer.
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (in.fd < 0) throw_errno(errno);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) throw_errno(errno);
  // The non-blocking open lets a pipe through, so the type is checked on the open descriptor,
  // which cannot be swapped any more.
  if (!S_ISREG(st.st_mode)) throw_errno(EINVAL);
  // Private to the user while it is being filled; the source's own mode is set once the content is
  // complete.
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.fd < 0) throw_errno(errno);
  auto buf = std::make_unique<char[]>(1 << 16);
  for (;;) {
    size_t n = read_full(in.fd, buf.get(), 1 << 16);
    if (n == 0) break;
    write_full(out.fd, buf.get(), n);
  }
  // Set explicitly because the mode given to open is cut down by the umask.
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) throw_errno(errno);
  if (::fsync(out.fd) != 0) throw_errno(errno);
  int fd = out.fd;
  // Takes the descriptor away from the guard before closing by hand: the error of close is
  // reported and the guard does not close the same number twice.
  out.fd = -1;
  if (::close(fd) != 0) throw_errno(errno);
}

}  // namespace

void set_rename_for_tests(RenameFn fn) { g_rename.store(fn); }

// Compares sizes first, then content in blocks of 64 KiB, following links. Two files of 100000
// bytes take blocks of 65536 and 34464, then an empty read that answers true.
bool files_identical(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0) throw_errno(errno);
  if (::stat(b.c_str(), &sb) != 0) throw_errno(errno);
  if (sa.st_size != sb.st_size) return false;
  Fd fa(open_read(a));
  Fd fb(open_read(b));
  constexpr size_t kChunk = 1 << 16;
  auto ba = std::make_unique<char[]>(kChunk);
  auto bb = std::make_unique<char[]>(kChunk);
  for (;;) {
    size_t n = read_full(fa.fd, ba.get(), kChunk);
    if (n == 0) return true;
    // The sizes matched a moment ago, so a short read means `b` changed meanwhile; that is an
    // error, not a difference.
    if (read_full(fb.fd, bb.get(), n) != n) throw_errno(EIO);  // b ended early
    if (std::memcmp(ba.get(), bb.get(), n) != 0) return false;
  }
}

// Uses lstat, so a link is reported as a link whatever it points to.
EntryKind entry_kind(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return EntryKind::Absent;
  if (S_ISREG(st.st_mode)) return EntryKind::Regular;
  if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  return EntryKind::Other;
}

namespace {

void leave_in_place(const fs::path& source, std::vector<fs::path>* not_carried) {
  vm::log_warn("velmaris_lib::data_migration::fsops",
               "[migration] ni fichier, ni dossier, ni lien : laissé en place : " + debug_quoted(source.native()));
  if (not_carried) not_carried->push_back(source);
}

// The link itself, through a "part-migration" sibling; what it points to is never read.
void copy_link_then_delete(const fs::path& source, const fs::path& destination) {
  fs::path tmp = part_path(destination);
  ::unlink(tmp.c_str());  // a sibling left by an interrupted run
  std::error_code ec;
  fs::copy_symlink(source, tmp, ec);
  if (ec) throw std::system_error(ec);
  if (do_rename(tmp.c_str(), destination.c_str()) != 0) {
    // Kept before the unlink, which may overwrite errno.
    int err = errno;
    ::unlink(tmp.c_str());
    throw_errno(err);
  }
  if (::unlink(source.c_str()) != 0) throw_errno(errno);
}

// Compares the stored targets without resolving them: a relative and an absolute link to the same
// file count as different. An unreadable link is never the same.
bool same_link(const fs::path& a, const fs::path& b) {
  if (entry_kind(b) != EntryKind::Link) return false;
  std::error_code ea, eb;
  fs::path ta = fs::read_symlink(a, ea), tb = fs::read_symlink(b, eb);
  return !ea && !eb && ta == tb;
}

}  // namespace

void copy_then_delete(const fs::path& source, const fs::path& destination, std::vector<fs::path>* not_carried) {
  EntryKind kind = entry_kind(source);
  // A link is carried as a link: descending into it could loop back into the tree, and one that
  // points nowhere is still the user's.
  if (kind == EntryKind::Link) return copy_link_then_delete(source, destination);
  if (kind == EntryKind::Other) return leave_in_place(source, not_carried);
  if (kind == EntryKind::Directory) {
    create_dirs(destination);
    // Collected locally even when the caller passed no list, since it decides whether this folder
    // may go. A socket in a/b keeps b, and being passed up through `left`, keeps a as well.
    std::vector<fs::path> left;
    std::error_code ec;
    fs::directory_iterator it(source, ec), end;
    if (ec) throw std::system_error(ec);
    for (; it != end; it.increment(ec)) {
      if (ec) throw std::system_error(ec);
      copy_then_delete(it->path(), destination / it->path().filename(), &left);
    }
    // A failing increment turns the iterator into the end and leaves the loop, so the error is
    // looked at once more here; otherwise a partial listing would pass for a complete one.
    if (ec) throw std::system_error(ec);
    if (not_carried) not_carried->insert(not_carried->end(), left.begin(), left.end());
    if (!left.empty()) return;  // the folder keeps what was not carried
    if (::rmdir(source.c_str()) != 0) throw_errno(errno);
    return;
  }
  fs::path tmp = part_path(destination);
  try {
    copy_file_to(source, tmp);
    // Verify before the source goes: a short or corrupted copy must never replace it.
    if (!files_identical(source, tmp)) throw_errno(EIO);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  if (do_rename(tmp.c_str(), destination.c_str()) != 0) throw_errno(errno);
  // Last on purpose: if the run stops before this, both copies exist, and a later move_merge finds
  // them identical and drops the source.
  if (::unlink(source.c_str()) != 0) throw_errno(errno);
}

// Merges `source` into `destination` without overwriting a differing entry found there. A missing
// source is no error, so a repeated pass over a moved tree does nothing.
void move_merge(const fs::path& source, const fs::path& destination, std::vector<Collision>& collisions,
                std::vector<fs::path>* not_carried) {
  EntryKind kind = entry_kind(source);
  if (kind == EntryKind::Absent) return;
  if (kind == EntryKind::Other) return leave_in_place(source, not_carried);
  if (destination.has_parent_path()) create_dirs(destination.parent_path());
  if (!exists_follow(destination)) {
    if (do_rename(source.c_str(), destination.c_str()) == 0) return;
    int err = errno;
    // EXDEV means the two paths lie on different file systems, where only a copy can carry the
    // entry. Other rename errors, apart from EEXIST, are thrown.
    if (err == EXDEV || err == EEXIST) return copy_then_delete(source, destination, not_carried);
    throw_errno(err);
  }
  // Links are never merged into: a link back into the tree would make the walk endless.
  if (kind == EntryKind::Link) {
    if (same_link(source, destination)) {
      if (::unlink(source.c_str()) != 0) throw_errno(errno);
      return;
    }
  } else if (kind == EntryKind::Directory && is_dir_follow(destination)) {
    std::error_code ec;
    fs::directory_iterator it(source, ec), end;
    if (ec) throw std::system_error(ec);
    for (; it != end; it.increment(ec)) {
      if (ec) throw std::system_error(ec);
      move_merge(it->path(), destination / it->path().filename(), collisions, not_carried);
    }
    if (ec) throw std::system_error(ec);
    ::rmdir(source.c_str());  // stays when collided entries remain
    return;
  } else if (kind == EntryKind::Regular && is_regular_follow(destination)) {
    if (files_identical(source, destination)) {
      if (::unlink(source.c_str()) != 0) throw_errno(errno);
      return;
    }
  }
  vm::log_warn("velmaris_lib::data_migration::fsops",
               "[migration] collision, source laissée en place : " + debug_quoted(source.native()) + " (destination " +
                   debug_quoted(destination.native()) + ")");
  // Reached by files with different content, by different links and by entries of different kinds,
  // such as a folder facing a file. Both sides stay as they are and the caller settles the pair.
  collisions.push_back({source, destination});
}

// Moves to `destination`, or to the first free numbered name beside it: with "a.txt" and "a-2.txt"
// taken, the result is "a-3.txt"; "notes" without extension becomes "notes-2".
void move_to_unique(const fs::path& source, const fs::path& destination) {
  fs::path candidate = destination;
  if (exists_follow(candidate)) {
    std::string stem = lossy_utf8(destination.stem().native());
    std::string ext = destination.has_extension() ? lossy_utf8(destination.extension().native().substr(1)) : "";
    bool has_ext = destination.has_extension();
    for (unsigned long long n = 2;; ++n) {
      std::string name = stem + "-" + std::to_string(n) + (has_ext ? "." + ext : "");
      candidate = destination;
      candidate.replace_filename(name);
      if (!exists_follow(candidate)) break;
    }
  }
  // The candidate was just seen to be free, so move_merge is expected to rename or copy rather
  // than merge, and its collision list is not passed on.
  std::vector<Collision> ignored;
  move_merge(source, candidate, ignored);
}

}  // namespace vm::data_migration
