// Small file-system helpers shared by the storage routines.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vm::storage {

namespace fs = std::filesystem;

// Metadata readable while following symbolic links (a dangling link counts as missing).
bool exists_follow(const fs::path& p);
bool is_dir_follow(const fs::path& p);
bool is_regular_follow(const fs::path& p);
// The entry itself is a symbolic link.
bool is_symlink_entry(const fs::path& p);

// The last component as text, invalid UTF-8 replaced by U+FFFD.
std::string lossy_name(const fs::path& p);
// The whole path as text, invalid UTF-8 replaced by U+FFFD.
std::string lossy_path(const fs::path& p);

// The whole file; throws std::system_error.
std::string read_whole_file(const fs::path& p);

// mkdir -p with mode 0777 before the umask; throws std::system_error.
void create_dirs(const fs::path& p);

// Free bytes for an unprivileged writer on the volume that holds `p` (or its nearest existing
// ancestor); nullopt when it cannot be read.
std::optional<uint64_t> available_bytes(const fs::path& p);

// The device of `p` or of its nearest existing ancestor.
std::optional<dev_t> device_of(const fs::path& p);

}  // namespace vm::storage
