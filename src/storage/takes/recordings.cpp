#include "storage/takes/recordings.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>

#include "storage/project/errors.hpp"
#include "storage/project/fs_util.hpp"
#include "storage/project/project_id.hpp"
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
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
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
    // A kept project's folder is left whole: a take part in it may be a whole take that the app
    // stopped before putting in place, which the project offers back when it opens.
    if (keep.count(lossy_utf8(raw))) continue;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (!ec) ++removed;
  }
  return removed;
}

}  // namespace vm::storage
