/*
 * Copies stored stems out to a place the user chose and deletes them, one at a time, per project
 * or as orphans. Ids and names are checked before they become part of a path, and the single
 * delete also resolves links and tests that the result still lies in the project's folder. An
 * export passes the destination through the write scope before a byte is copied, then writes by
 * way of a temporary sibling. The orphan sweep compares folder names with a keep-list and does
 * nothing when that list is empty. Failures are thrown as std::runtime_error with a prefix naming
 * the step.
 */
#include "audio_jobs/audio_separation/stem_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "audio_jobs/audio_separation/diagnostics.hpp"
#include "storage/stems/stem_id.hpp"
#include "storage/stems/stems_dir.hpp"
#include "storage/project/errors.hpp"
#include "storage/project/project_id.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/atomic_file.hpp"
#include "velmaris/host/paths.hpp"
#include "velmaris/host/scope.hpp"

namespace vm::audio_separation {

namespace fs = std::filesystem;

namespace {

// `what` brings its own separator, as in "copy: ". Being noreturn, it lets callers go on as if the
// checked condition held.
[[noreturn]] void fail(const std::string& what, int err) { throw std::runtime_error(what + os_error_text(err)); }

// Resolves links and requires the path to exist; a failure throws with `prefix` and returns no
// substitute.
std::string canonical_or(const std::string& path, const std::string& prefix) {
  std::error_code ec;
  fs::path c = fs::canonical(path, ec);
  if (ec) fail(prefix, ec.value());
  return c.string();
}

// Component-wise: "/a/bc" does not lie inside "/a/b".
bool lies_inside(const std::string& path, const std::string& folder) {
  // The folder itself does not count as inside, hence the <= on the lengths, which also keeps the
  // index below in range. "/" is a special case because it already ends in the separator.
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return folder == "/" || path[folder.size()] == '/';
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void validate_stem_file_name(const std::string& name) {
  // The suffix is tested first, then the whole name, ".wav" included, must pass the stem id rules.
  // Either failure gives the same message.
  bool ok = name.size() >= 4 && name.compare(name.size() - 4, 4, ".wav") == 0;
  if (ok) {
    try {
      stems::validate_stem_id(name);
    } catch (const std::runtime_error&) {
      ok = false;
    }
  }
  if (!ok) throw std::runtime_error("invalid stem file name: " + storage::id_text(name));
}

void export_stem_file(const std::string& project_id, const std::string& stem_file_name, const std::string& dest_path,
                      const host::Scope* write_scope) {
  // Must come before the join below, since the name becomes part of the source path.
  validate_stem_file_name(stem_file_name);
  const std::string source = stems::stems_dir(project_id) + "/" + stem_file_name;
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw std::runtime_error("stem file not found: " + stem_file_name);

  // The destination is the user's choice, but only where the pages may write through the file
  // plug-in: the web view's own stores stay out of reach, and a relative path is refused.
  std::string target;
  try {
    // Uses the exception type caught below, so a relative path gets the same "forbidden path" text
    // as one outside the scope.
    if (dest_path.empty() || dest_path.front() != '/') throw std::invalid_argument("relative");
    target = host::canonical_path(dest_path);
  } catch (const std::system_error& e) {
    fail("copy: ", e.code().value());
  } catch (const std::invalid_argument&) {
    throw std::runtime_error("copy: forbidden path: " + dest_path);
  }
  // The resolved path is tested, not the typed one, so a link cannot hide the real destination. A
  // null scope allows nothing.
  if (!write_scope || !write_scope->allows_canonical_path(target))
    throw std::runtime_error("copy: forbidden path: " + dest_path);
  struct stat tst {};
  if (::stat(target.c_str(), &tst) == 0) {
    if (!S_ISREG(tst.st_mode)) fail("copy: ", S_ISDIR(tst.st_mode) ? EISDIR : EINVAL);
    // Same device and inode mean the same file, even under another name or through a hard link;
    // copying it over itself is skipped and counts as success.
    if (tst.st_dev == st.st_dev && tst.st_ino == st.st_ino) return;  // the stem itself: already there
  }

  Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) fail("copy: ", errno);
  host::remove_stale_siblings(target);
  const std::string sibling = host::temporary_sibling(target);
  host::CopyIntoPlace how;
  // Only the last path component is passed on: "/x/y.tmp" becomes "y.tmp".
  how.sibling_name = sibling.substr(sibling.rfind('/') + 1);
  // Keeps the permission bits and drops the file type: 0100644 becomes 0644.
  how.mode = st.st_mode & 07777;
  how.canonical_target = true;
  try {
    host::copy_into_place(in.fd, target, how);
  } catch (const host::CopyFailure& e) {
    // Has to be caught ahead of std::exception, which would otherwise hide the system error behind
    // the "forbidden path" text.
    fail("copy: ", e.code().value());
  } catch (const std::exception&) {
    // The folder was swapped for a link after the check.
    throw std::runtime_error("copy: forbidden path: " + dest_path);
  }
}

void delete_stem_file(const std::string& project_id, const std::string& stem_id) {
  // Both ids pass their rules before any path is looked at, and a delete creates nothing.
  const std::string folder = stems::stems_dir_path(project_id);
  stems::validate_stem_id(stem_id);
  struct stat st {};
  // Comes before the canonical calls, which throw on a missing path; deleting an absent stem is
  // therefore a quiet success.
  if (::stat((folder + "/" + stem_id + ".wav").c_str(), &st) != 0) return;  // nothing to delete
  const std::string dir = canonical_or(folder, "canonicalize stems dir: ");
  const std::string target = dir + "/" + stem_id + ".wav";
  // If the `.wav` is a link, this is the file it points to; one outside the folder is refused by
  // the next test.
  const std::string canonical = canonical_or(target, "canonicalize path: ");
  if (!lies_inside(canonical, dir)) throw std::runtime_error("refused to delete outside project stems dir");
  if (::unlink(canonical.c_str()) != 0) fail("delete: ", errno);
}

void delete_project_stems(const std::string& project_id) {
  // The id becomes the last component of a recursive delete, so it is checked before anything
  // else.
  storage::require_project_id(project_id);
  std::string root;
  try {
    root = host::app_data_dir();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("app_data_dir failed: ") + e.what());
  }
  std::error_code ec;
  // A folder that does not exist is no error for remove_all, so a project without stems passes.
  fs::remove_all(root + "/media/stems/" + project_id, ec);  // a link goes as a link
  if (ec) fail("remove stems dir: ", ec.value());
}

uint32_t cleanup_stem_orphans(const std::vector<std::string>& keep_project_ids) {
  std::string data;
  try {
    data = host::app_data_dir();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("app_data_dir failed: ") + e.what());
  }
  const std::string root = data + "/media/stems";
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return 0;
  // With an empty list every project folder would count as an orphan, so a caller whose project
  // list failed to load would lose all stems.
  if (keep_project_ids.empty()) {
    diagnostic("cleanup_stem_orphans: empty keep-list \u2014 refusing to delete any stems");
    return 0;
  }
  const std::unordered_set<std::string> keep(keep_project_ids.begin(), keep_project_ids.end());
  DIR* d = ::opendir(root.c_str());
  if (!d) fail("readdir: ", errno);
  // Closes the directory on the normal way out and when an entry error throws.
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  uint32_t count = 0;
  for (;;) {
    // readdir returns null both at the end and on error; errno tells them apart only if it was
    // cleared before the call.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) fail("readdir entry: ", errno);
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems do not report a type. The entry itself is then examined without following
    // links, so a link to a folder is not taken for a folder and stays.
    if (e->d_type == DT_UNKNOWN) {
      struct stat est {};
      if (::fstatat(::dirfd(d), e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_dir = S_ISDIR(est.st_mode);
    }
    if (!is_dir) continue;
    const std::string shown = lossy_utf8(name);
    // The keep-list is compared with the name as valid UTF-8, while the removal below uses the raw
    // bytes, which are the real name on disk.
    if (keep.count(shown)) continue;
    diagnostic("cleanup_stem_orphans: removing orphan stems dir " + shown);
    // The non-throwing form is used so that trouble with one folder does not end the sweep.
    std::error_code ec;
    fs::remove_all(root + "/" + name, ec);
    ++count;
  }
  return count;
}

}  // namespace vm::audio_separation
