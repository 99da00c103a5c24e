// Safe replacement of a file: the new content goes to a temporary sibling, is fsynced, then
// renamed over the target (and the folder fsynced), so the target is never half-written.
#pragma once
#include <atomic>
#include <optional>
#include <system_error>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vm::host {

struct AtomicWriteOptions {
  bool append = false;       // the current content (if any) comes first
  bool create = true;        // false: the target must exist (ENOENT otherwise)
  bool create_new = false;   // the target must not exist (EEXIST otherwise; checked at the rename too)
  std::optional<mode_t> mode;  // for a new file; an existing file keeps its permission bits
  // `path` is canonical (checked against a scope): its folder is opened once and verified to be
  // that folder, and the temporary file, the current content and the rename all go through it,
  // so a folder swapped for a link after the check fails the write (EXDEV) instead of writing
  // elsewhere.
  bool canonical_target = false;
};

// Throws std::system_error (errno kept, message naming the path). No temporary file is left
// behind on failure; siblings a killed write left are removed first (remove_stale_siblings).
void write_file_atomic(const std::string& path, std::string_view data, const AtomicWriteOptions& options = {});

// The temporary sibling used for `path` (unique per call): "<dir>/.<name>.tmp-<pid>-<n>". For a
// name too long to carry that suffix within 255 bytes, <name> is its head (cut at a character
// boundary) followed by "~" and a hash of the whole name, so any name the file system takes can
// be written; callers may append an extension of up to 8 bytes.
std::string temporary_sibling(const std::string& path);

// Removes the temporary siblings of `path` whose writer is gone: the process named in the
// sibling no longer runs, or started after the sibling was last written. Siblings of writes
// still running (in this process or another) stay. Failures are ignored.
void remove_stale_siblings(const std::string& path);

// Copying a file into place: the one routine for every copy that replaces a file (the fs plug-in's
// copy_file, the exports' publication, the stem export). The bytes go to a sibling the caller
// names (created exclusively, never following a link), are flushed, and the sibling is renamed
// over the target; a failure or a cancel removes the sibling and leaves the target untouched.
struct CopyIntoPlace {
  std::string sibling_name;  // file name of the sibling in the target's folder
  mode_t mode = 0600;        // the sibling's permission bits (set exactly, whatever the umask)
  // Looked at before every block and once more after the flush, before the rename.
  const std::atomic<bool>* cancel = nullptr;
  // As AtomicWriteOptions: the folder is opened once as the checked one; a folder replaced since
  // throws FolderChanged.
  bool canonical_target = false;
};

// Which step of a copy failed; `path` is the file concerned (the source for Read, the sibling
// for Create, Write and Sync, the target for Rename).
enum class CopyStep { Folder, Create, Read, Write, Sync, Rename };
struct CopyFailure : std::system_error {
  CopyFailure(int err, CopyStep step, std::string path)
      : std::system_error(err, std::generic_category(), path), step(step), path(std::move(path)) {}
  CopyStep step;
  std::string path;
};

// Copies what `source_fd` holds from its current offset to its end, in blocks of 1 MiB, into
// place at `target`. Answers false when the cancel flag was seen (nothing left behind); throws
// CopyFailure (or FolderChanged) otherwise. The folder is synced after the rename.
bool copy_into_place(int source_fd, const std::string& target, const CopyIntoPlace& how);

// The permission bits a new file gets from open(..., 0666) under the process's umask.
mode_t default_new_file_mode();

// fsync of the folder holding `path` (after a rename into it); errors are ignored.
void sync_parent_folder(const std::string& path);

}  // namespace vm::host
