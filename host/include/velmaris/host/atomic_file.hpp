// Safe replacement of a file: the new content goes to a temporary sibling, is fsynced, then
// renamed over the target (and the folder fsynced), so the target is never half-written.
#pragma once
#include <optional>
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

// fsync of the folder holding `path` (after a rename into it); errors are ignored.
void sync_parent_folder(const std::string& path);

}  // namespace vm::host
