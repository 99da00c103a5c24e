/*
 * Locates the folders that hold voice recordings and deletes them, one project at a time or in
 * bulk for projects no longer kept. Single deletion goes through recordings_dir, so a refused id
 * throws before the disk is touched. Bulk cleanup works the other way round: it reads folder names
 * from the disk, compares them with the keep list, removes the unlisted folders and clears old
 * partial takes out of the listed ones.
 */
#include "storage/recordings.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <set>

#include "storage/errors.hpp"
#include "storage/fs_util.hpp"
#include "storage/project_id.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::storage {

std::string recordings_root() { return host::app_paths().data + "/recordings"; }

std::string recordings_dir(const std::string& project_id) {
  require_project_id(project_id);
  return recordings_root() + "/" + project_id;
}

void delete_recordings_dir(const std::string& project_id) {
  std::string dir = recordings_dir(project_id);
  if (!exists_follow(dir)) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) throw StorageError("delete recordings dir: " + os_error_text(ec.value()));
}

namespace {

// A take sent in parts keeps "<takeId>.wav.part" between them; one whose page died before the last
// part stays behind. A day after its last write no recording can still be sending it.
constexpr time_t kStalePartSec = 24 * 3600;

// Best effort: a folder that cannot be opened or a file that cannot be removed is passed over
// without an error.
void remove_stale_parts(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  const time_t now = ::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    // The suffix is 9 characters long, so a name of 9 or fewer has no take id before it;
    // "a.wav.part" (10) is compared from index 1 and matches.
    if (name.size() <= 9 || name.compare(name.size() - 9, 9, ".wav.part") != 0) continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime > kStalePartSec) ::unlink(path.c_str());
  }
  ::closedir(d);
}

}  // namespace

uint32_t cleanup_recordings_orphans(const std::vector<std::string>& keep_project_ids) {
  std::string root = recordings_root();
  if (!exists_follow(root)) return 0;
  if (keep_project_ids.empty()) {
    std::fputs("[dubbing] cleanup_recordings_orphans: empty keep-list — refusing to delete any recordings\n", stderr);
    return 0;
  }
  std::set<std::string> keep(keep_project_ids.begin(), keep_project_ids.end());
  DIR* d = ::opendir(root.c_str());
  if (!d) throw StorageError("readdir: " + os_error_text(errno));
  uint32_t removed = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      // Saved first because closedir may change errno.
      int err = errno;
      ::closedir(d);
      if (err) throw StorageError("readdir entry: " + os_error_text(err));
      break;
    }
    std::string raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    std::string path = root + "/" + raw;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;  // type unreadable: skipped
    if (!S_ISDIR(st.st_mode)) continue;              // files and links stay
    // Disk names are raw bytes while the keep list is text, so the name is converted before the
    // lookup.
    if (keep.count(lossy_utf8(raw))) {
      remove_stale_parts(path);
      continue;
    }
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    // A folder that could not be fully removed is not counted, and the loop goes on to the next
    // one.
    if (!ec) ++removed;
  }
  return removed;
}

}  // namespace vm::storage
