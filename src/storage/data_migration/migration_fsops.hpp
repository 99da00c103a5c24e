// File operations of the start-up data migration. They never lose data on a name clash: when
// the destination holds something different, the source stays and the clash is recorded.
// Failures are the system's I/O error (std::system_error), unwrapped; callers add the wording.
#pragma once
#include <filesystem>
#include <vector>

namespace vm::data_migration {

namespace fs = std::filesystem;

// A clash met by move_merge: the entry left in place and the existing entry that blocked it.
struct Collision {
  fs::path source;
  fs::path destination;
};

// Moves `source` to `destination`, merging folders; an identical file at the destination
// removes the source; anything different is appended to `collisions` and left in place.
// Only regular files, folders and symbolic links are carried; links move as links, whatever
// they point to. Any other entry (a FIFO, a socket, a device) holds no data and opening one
// could block for ever: it stays where it is and is appended to `not_carried` when given.
void move_merge(const fs::path& source, const fs::path& destination, std::vector<Collision>& collisions,
                std::vector<fs::path>* not_carried = nullptr);

// Moves to `destination`, or to the first free sibling "stem-2.ext", "stem-3.ext", ...
void move_to_unique(const fs::path& source, const fs::path& destination);

// Byte-for-byte comparison (sizes first).
bool files_identical(const fs::path& a, const fs::path& b);

// Copy then delete, for moves across file systems. A file goes through a "part-migration"
// sibling, is compared with its source, and only then renamed into place and the source removed.
// A link is recreated as a link; entries that are not carried stay (see move_merge), and so does
// the folder that holds them.
void copy_then_delete(const fs::path& source, const fs::path& destination,
                      std::vector<fs::path>* not_carried = nullptr);

// What an entry is, without following a link.
enum class EntryKind { Absent, Regular, Directory, Link, Other };
EntryKind entry_kind(const fs::path& p);

// Tests replace the rename call (to inject EXDEV); nullptr restores ::rename.
using RenameFn = int (*)(const char*, const char*);
void set_rename_for_tests(RenameFn fn);

}  // namespace vm::data_migration
