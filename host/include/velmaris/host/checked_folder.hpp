// Operations on paths that passed a scope check, made through a descriptor of the folder that
// was checked rather than through the path text again: a folder on the way swapped for a link
// after the check (by another process of the same user) cannot lead the operation elsewhere.
#pragma once
#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vm::host {

// The folder is no longer the one that was checked (a folder on its path, or the folder itself,
// has been replaced by a link since).
struct FolderChanged : std::runtime_error {
  explicit FolderChanged(const std::string& folder) : std::runtime_error("folder changed since it was checked: " + folder) {}
};

// A folder opened once on its canonical path and verified to be that folder (its descriptor's
// path in /proc, or device and inode where /proc is missing). The last component is opened
// without following a link. Throws FolderChanged, or std::system_error for other failures.
class CheckedFolder {
 public:
  explicit CheckedFolder(const std::string& canonical_dir);
  ~CheckedFolder();
  CheckedFolder(CheckedFolder&& other) noexcept;
  CheckedFolder(const CheckedFolder&) = delete;
  CheckedFolder& operator=(const CheckedFolder&) = delete;
  CheckedFolder& operator=(CheckedFolder&&) = delete;
  int fd() const { return fd_; }
  // False for a folder that may be crossed but not listed (opened with O_PATH).
  bool readable() const { return readable_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  bool readable_ = true;
  std::string path_;
};

// The checked folder holding the canonical entry path and the entry's name in it. A path
// without a last component ("/") throws std::system_error EBUSY.
struct CheckedEntry {
  CheckedFolder folder;
  std::string name;
};
CheckedEntry checked_entry(const std::string& canonical);

// Removes the entry (a link is removed, never followed). A folder must be empty unless
// `recursive`; a recursive removal walks the tree through descriptors, each folder opened
// without following links. Throws like CheckedFolder.
void remove_checked(const std::string& canonical, bool recursive);

// Creates the folder in its checked parent; `recursive`: every missing folder from the top down,
// each in its checked parent, and an existing folder is no error. Throws like CheckedFolder
// (EEXIST for an existing entry when not recursive, ENOTDIR when the path ends elsewhere).
void make_folder_checked(const std::string& canonical, mode_t mode, bool recursive);

// Renames one entry to another through both checked folders.
void rename_checked(const std::string& from, const std::string& to);

// A temporary sibling of a canonical target, created in the target's checked folder and renamed
// over the target through it at commit. Until then (or when the commit fails) the sibling is
// removed when the object goes. Throws like CheckedFolder.
class StagedSibling {
 public:
  StagedSibling(const std::string& target, int flags, mode_t mode);  // flags: O_WRONLY or O_RDWR
  ~StagedSibling();
  StagedSibling(const StagedSibling&) = delete;
  StagedSibling& operator=(const StagedSibling&) = delete;
  int fd() const { return fd_; }
  // fsync, close, then the rename (refusing an existing target when `no_replace`).
  void commit(bool no_replace);

 private:
  CheckedEntry entry_;
  std::string staged_name_;
  int fd_ = -1;
  bool committed_ = false;
};

struct FolderEntry {
  std::string name;
  bool is_directory;  // links followed
  bool is_file;       // links followed
  bool is_symlink;
};
// The entries of a canonical folder ("." and ".." left out), in the order the system gives.
std::vector<FolderEntry> list_checked_folder(const std::string& canonical);

}  // namespace vm::host
