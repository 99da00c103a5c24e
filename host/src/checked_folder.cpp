/*
 * Carries out folder operations on paths that were resolved and checked earlier, and refuses to
 * act if the folder has been swapped since. A CheckedFolder opens the folder, verifies that it is
 * still the one at the path and holds the descriptor. checked_entry pairs it with the last name of
 * a path, and removing, creating, renaming and staging then work relative to that descriptor, so a
 * later change higher up the path cannot redirect them. A StagedSibling must be committed, or its
 * destructor deletes the file.
 */
#include "velmaris/host/checked_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "velmaris/host/atomic_file.hpp"
#include "velmaris/host/scope.hpp"

namespace vm::host {

namespace {

[[noreturn]] void fail(int err, const std::string& what) { throw std::system_error(err, std::generic_category(), what); }

// The names of an open folder; `fd` stays open (the DIR works on a duplicate).
std::vector<std::string> names_in(int fd, const std::string& path) {
  // closedir closes the descriptor it was given, so the stream gets its own copy.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) fail(errno, "read folder " + path);
  DIR* d = ::fdopendir(copy);
  if (!d) {
    int e = errno;
    ::close(copy);
    fail(e, "read folder " + path);
  }
  // The duplicate shares the folder's read position: start from the first entry.
  ::rewinddir(d);
  std::vector<std::string> out;
  // readdir returns null both at the end and on an error, and errno alone tells them apart. It is
  // cleared before each call because the work in between may set it.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(std::move(name));
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err) fail(err, "read folder " + path);
  return out;
}

// Removes `name` in the folder `parent` with everything below it, each folder opened without
// following a link, so the walk never leaves the tree it started in.
void remove_tree_at(int parent, const std::string& name, const std::string& path) {
  // O_NOFOLLOW makes the open fail on a link instead of entering the folder it points to.
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Replaced by a link or a file since it was looked at: only that entry goes.
    if (errno == ELOOP || errno == ENOTDIR) {
      if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) fail(errno, "remove " + path);
      return;
    }
    // Something else removed it first, which is the result wanted here. The same holds for the
    // other ENOENT cases in this walk.
    if (errno == ENOENT) return;
    fail(errno, "remove " + path);
  }
  try {
    // The names are all read before the first removal, so deleting does not disturb the listing.
    // One descriptor stays open per level of depth.
    for (const std::string& child : names_in(fd, path)) {
      const std::string child_path = path + "/" + child;
      struct stat st {};
      if (::fstatat(fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        fail(errno, "remove " + child_path);
      }
      // A link counts as a non-folder because the stat did not follow it, so the link goes and its
      // target stays.
      if (S_ISDIR(st.st_mode)) remove_tree_at(fd, child, child_path);
      else if (::unlinkat(fd, child.c_str(), 0) != 0 && errno != ENOENT) fail(errno, "remove " + child_path);
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  // Fails if an entry was added after the names were read, since only an empty folder can be
  // removed.
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) fail(errno, "remove " + path);
}

}  // namespace

// Until the constructor finishes, a throw does not run the destructor, so the failure paths after
// the open close fd_ themselves.
CheckedFolder::CheckedFolder(const std::string& canonical_dir) : path_(canonical_dir) {
  fd_ = ::open(canonical_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A folder that may be crossed but not listed still serves as the base of the *at() calls.
  if (fd_ < 0 && errno == EACCES) {
    // list_checked_folder relies on this flag to refuse the folder, as an O_PATH descriptor cannot
    // be read.
    readable_ = false;
    fd_ = ::open(canonical_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd_ < 0) {
    // The canonical path held no link when it was checked: a link there now is a swap (refused
    // with ELOOP, or ENOTDIR since the folder is asked for).
    const int err = errno;
    struct stat lst {};
    if ((err == ELOOP || err == ENOTDIR) && ::lstat(canonical_dir.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
      throw FolderChanged(canonical_dir);
    fail(err, "open folder " + canonical_dir);
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    int e = errno;
    ::close(fd_);
    fail(e, "open folder " + canonical_dir);
  }
  // O_NOFOLLOW covers just the last part of the path. opened_as gets the descriptor, its stat and
  // the whole path, and the folder is kept only if it agrees.
  if (!opened_as(fd_, st, canonical_dir)) {
    ::close(fd_);
    throw FolderChanged(canonical_dir);
  }
}

CheckedFolder::~CheckedFolder() {
  if (fd_ >= 0) ::close(fd_);
}

CheckedFolder::CheckedFolder(CheckedFolder&& other) noexcept
    : fd_(other.fd_), readable_(other.readable_), path_(std::move(other.path_)) {
  // Leaves the source without a descriptor, so that its destructor does not close the one handed
  // over.
  other.fd_ = -1;
}

// "/a/b" gives the folder "/a" and the name "b", and "/a" gives "/" and "a". "/" itself, a
// trailing slash or a path without a slash names no entry in a folder and fails with EBUSY.
CheckedEntry checked_entry(const std::string& canonical) {
  const auto slash = canonical.rfind('/');
  if (slash == std::string::npos || slash + 1 == canonical.size()) fail(EBUSY, canonical);
  std::string parent = slash == 0 ? "/" : canonical.substr(0, slash);
  return CheckedEntry{CheckedFolder(parent), canonical.substr(slash + 1)};
}

void remove_checked(const std::string& canonical, bool recursive) {
  CheckedEntry entry = checked_entry(canonical);
  const int dir = entry.folder.fd();
  struct stat st {};
  // Unlike inside the tree walk, a missing entry is an error here: the caller named it.
  if (::fstatat(dir, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, "remove " + canonical);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, entry.name.c_str(), 0) != 0) fail(errno, "remove " + canonical);
  } else if (!recursive) {
    if (::unlinkat(dir, entry.name.c_str(), AT_REMOVEDIR) != 0) fail(errno, "remove " + canonical);
  } else {
    remove_tree_at(dir, entry.name, canonical);
  }
}

void make_folder_checked(const std::string& canonical, mode_t mode, bool recursive) {
  if (!recursive) {
    CheckedEntry entry = checked_entry(canonical);
    if (::mkdirat(entry.folder.fd(), entry.name.c_str(), mode) != 0) fail(errno, "create folder " + canonical);
    return;
  }
  // The root always exists, and checked_entry would refuse it.
  if (canonical == "/") return;
  // "/a/b/c" is handled as "/a", "/a/b" and "/a/b/c". When no slash is left, find returns npos,
  // substr takes the whole path and the loop ends after that round.
  for (size_t slash = canonical.find('/', 1);; slash = canonical.find('/', slash + 1)) {
    const std::string part = canonical.substr(0, slash);
    CheckedEntry entry = checked_entry(part);
    // EEXIST is accepted for parts that are already there. If such a part is not a folder, opening
    // it as the parent in the next round fails.
    if (::mkdirat(entry.folder.fd(), entry.name.c_str(), mode) != 0 && errno != EEXIST) fail(errno, "create folder " + part);
    if (slash == std::string::npos) {
      // The last part has no next round to test it, so an existing file of that name is caught
      // here.
      struct stat st {};
      if (::fstatat(entry.folder.fd(), entry.name.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode))
        fail(ENOTDIR, "create folder " + canonical);
      return;
    }
  }
}

// Both folders are opened and verified before anything moves, so a swapped target folder leaves
// the source where it was.
void rename_checked(const std::string& from, const std::string& to) {
  CheckedEntry source = checked_entry(from);
  CheckedEntry target = checked_entry(to);
  if (::renameat(source.folder.fd(), source.name.c_str(), target.folder.fd(), target.name.c_str()) != 0)
    fail(errno, "rename " + from);
  ::fsync(target.folder.fd());  // EBADF on a crossing-only folder: nothing more to do there
}

StagedSibling::StagedSibling(const std::string& target, int flags, mode_t mode) : entry_(checked_entry(target)) {
  const std::string staged = temporary_sibling(target);
  // Only the last name is kept, because the file is created relative to the verified folder and
  // not by its full path.
  staged_name_ = staged.substr(staged.rfind('/') + 1);
  fd_ = ::openat(entry_.folder.fd(), staged_name_.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd_ < 0) fail(errno, "create " + staged);
}

StagedSibling::~StagedSibling() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlinkat(entry_.folder.fd(), staged_name_.c_str(), 0);
}

// Works once: fd_ is given up on the way, so a second call fails at fsync. On any failure
// committed_ stays false and the destructor removes the staged file.
void StagedSibling::commit(bool no_replace) {
  const std::string target = entry_.folder.path() + (entry_.folder.path() == "/" ? "" : "/") + entry_.name;
  if (::fsync(fd_) != 0) fail(errno, "fsync " + target);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail(errno, "close " + target);
  const int dir = entry_.folder.fd();
  // With no_replace an existing target makes the rename fail; otherwise it is replaced in one
  // step.
  int rc = no_replace ? ::renameat2(dir, staged_name_.c_str(), dir, entry_.name.c_str(), RENAME_NOREPLACE)
                      : ::renameat(dir, staged_name_.c_str(), dir, entry_.name.c_str());
  if (rc != 0) fail(errno, "rename to " + target);
  committed_ = true;
  ::fsync(dir);  // errors ignored (EBADF on a crossing-only folder)
}

std::vector<FolderEntry> list_checked_folder(const std::string& canonical) {
  CheckedFolder folder(canonical);
  if (!folder.readable()) fail(EACCES, "read folder " + canonical);
  std::vector<FolderEntry> out;
  for (std::string& name : names_in(folder.fd(), canonical)) {
    struct stat lst {}, st {};
    // Two looks at each name: this one sees the link itself, the next what it leads to. A link to
    // a folder is reported as both folder and link, a broken link as a link alone.
    bool is_link = ::fstatat(folder.fd(), name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode);
    bool found = ::fstatat(folder.fd(), name.c_str(), &st, 0) == 0;
    out.push_back(FolderEntry{std::move(name), found && S_ISDIR(st.st_mode), found && S_ISREG(st.st_mode), is_link});
  }
  return out;
}

}  // namespace vm::host
