// The media bundle as one GNU TAR file: the share folder as "./", then every folder and file
// beneath it by its relative path (a folder before its contents, names sorted), symbolic links
// followed, each header with the permission bits, owner, group, size and modification time the
// file system reports, names past 100 bytes in GNU long-name entries, and the 1,024-byte end
// marker with no block padding after it. Written straight to disk, never held in memory.
#pragma once
#include <optional>
#include <string>

namespace vm::cloud_media {

// Creates `tar_path` (it must not exist; permission bits 0666 before the umask) and writes the
// archive of `folder` into it. Answers nullopt, or the failure as the upload reports it:
// "create tar: {}", "append_dir_all: {}" (the folder or an entry missing or unreadable, a
// link loop, an entry that is neither a file nor a folder, a write that failed) or
// "tar finish: {}". The file is closed on every path; the caller deletes it.
std::optional<std::string> write_folder_tar(const std::string& folder, const std::string& tar_path);

}  // namespace vm::cloud_media
