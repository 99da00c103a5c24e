/*
 * Moves takes between a project's recordings folder and a trash folder inside it, and empties that
 * trash except for names to keep. Trashing and restoring both pass their paths through
 * entries_of(), which keeps those lying directly in the project's folder and opens that folder
 * once. Files are then renamed under the same name, by descriptor, so a take's original path is
 * enough to find it again in the trash. Each operation answers how many files it moved or removed
 * and skips those that are missing.
 */
#include "storage/takes/take_trash.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "storage/project/errors.hpp"
#include "storage/project/project_id.hpp"
#include "storage/takes/recordings.hpp"
#include "storage/takes/take_files.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/checked_folder.hpp"

namespace vm::storage {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& step, int err) { throw StorageError(step + ": " + os_error_text(err)); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Looks at the entry itself and not at a link's target. The answer holds only for that moment, so
// the moves below still handle ENOENT.
bool regular_entry(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// The trash of a checked project folder, opened without following a link; -1 when it is missing
// and not to be made.
int open_trash(const host::CheckedFolder& folder, bool create) {
  if (create && ::mkdirat(folder.fd(), kTakeTrashFolder, 0777) != 0 && errno != EEXIST) fail("create take trash", errno);
  // This open settles what mkdirat's EEXIST left unclear: O_DIRECTORY and O_NOFOLLOW refuse a file
  // or a link under the trash's name.
  int fd = ::openat(folder.fd(), kTakeTrashFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && create) throw StorageError(std::string("not a take trash folder: ") + folder.path() + "/" + kTakeTrashFolder);
  return fd;
}

// The takes of `paths` that lie in the project's folder, grouped under that folder.
struct Entries {
  std::optional<host::CheckedFolder> folder;
  std::vector<std::string> names;
};

Entries entries_of(const std::string& project_id, const std::vector<std::string>& paths) {
  require_project_id(project_id);
  Entries out;
  for (const std::string& path : paths) {
    std::optional<TakeEntry> entry = take_entry(project_id, path);
    // Paths outside the folder are skipped without an error. The trash is itself an entry of that
    // folder and must not be moved into itself.
    if (!entry || entry->name == kTakeTrashFolder) continue;
    try {
      if (!out.folder) out.folder.emplace(entry->folder);
    } catch (const host::FolderChanged&) {
      // Drops the whole batch, including names already gathered, when the folder changed.
      return {};
    }
    if (out.folder->path() == entry->folder) out.names.push_back(entry->name);
  }
  return out;
}

}  // namespace

std::uint32_t trash_take_files(const std::string& project_id, const std::vector<std::string>& paths) {
  Entries e = entries_of(project_id, paths);
  if (!e.folder) return 0;
  // Filtered before the trash is opened, so a call with nothing to move does not create an empty
  // trash folder.
  std::erase_if(e.names, [&](const std::string& name) { return !regular_entry(e.folder->fd(), name); });
  if (e.names.empty()) return 0;
  Fd trash{open_trash(*e.folder, true)};
  std::uint32_t moved = 0;
  for (const std::string& name : e.names) {
    // A file of the same name already in the trash is replaced.
    if (::renameat(e.folder->fd(), name.c_str(), trash.fd, name.c_str()) != 0) {
      // Also covers a path given twice: the first move takes the file, the second finds none, and
      // it is counted once.
      if (errno == ENOENT) continue;
      fail("move take to trash", errno);
    }
    ++moved;
  }
  ::fsync(trash.fd);
  ::fsync(e.folder->fd());
  return moved;
}

std::uint32_t restore_take_files(const std::string& project_id, const std::vector<std::string>& paths) {
  // Works although the files are no longer in the folder, because take_entry() does not check that
  // the named file exists.
  Entries e = entries_of(project_id, paths);
  if (!e.folder || e.names.empty()) return 0;
  Fd trash{open_trash(*e.folder, false)};
  if (trash.fd < 0) return 0;
  std::uint32_t moved = 0;
  for (const std::string& name : e.names) {
    if (!regular_entry(trash.fd, name)) continue;
    // A newer take under the same name wins: the trashed one stays where it is and is not counted.
    if (::renameat2(trash.fd, name.c_str(), e.folder->fd(), name.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST || errno == ENOENT) continue;
      fail("restore take from trash", errno);
    }
    ++moved;
  }
  ::fsync(e.folder->fd());
  return moved;
}

std::uint32_t purge_take_trash(const std::string& project_id, const std::vector<std::string>& keep_paths) {
  require_project_id(project_id);
  std::set<std::string> keep;
  // Only the last component counts, as trashed files keep their names: "/any/folder/a.wav" keeps
  // "a.wav". These paths are not checked against the project's folder.
  for (const std::string& p : keep_paths) keep.insert(fs::path(p).filename().string());
  fs::path dir = recordings_dir(project_id);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  std::error_code ec;
  fs::path canonical = fs::canonical(dir, ec);
  if (ec) return 0;
  std::optional<host::CheckedFolder> folder;
  try {
    folder.emplace(canonical.string());
  } catch (const host::FolderChanged&) {
    return 0;
  }
  int fd = open_trash(*folder, false);
  if (fd < 0) return 0;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    fail("readdir take trash", errno);
  }
  // The stream now owns fd and closes it at the end; until then fd still serves the lookups and
  // removals below.
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  // Names are gathered first and removed afterwards, so the folder does not change while readdir
  // walks it.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(d)) {
    std::string name = entry->d_name;
    // Subfolders and links are left in place, since only regular files are gathered.
    if (name != "." && name != ".." && !keep.count(name) && regular_entry(fd, name)) names.push_back(name);
  }
  std::uint32_t removed = 0;
  // A file that cannot be removed is left out of the count and does not stop the others.
  for (const std::string& name : names)
    if (::unlinkat(fd, name.c_str(), 0) == 0) ++removed;
  return removed;
}

}  // namespace vm::storage
