/*
 * Splits an uploaded voice take into its ids and audio, writes the audio into the project's
 * folder, and deletes single takes again. read_take_upload touches no disk; it gives the ids and
 * the offset that a caller needs for write_take_file. Writing and deleting both compare the
 * project's folder with its canonical path, then work relative to a descriptor of that folder, so
 * the file operations do not resolve the whole path again. Writing throws on trouble, whereas
 * deletion answers false for a path it does not accept.
 */
#include "storage/take_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>

#include "storage/errors.hpp"
#include "storage/fs_util.hpp"
#include "storage/project_id.hpp"
#include "storage/recordings.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/checked_folder.hpp"

namespace vm::storage {

namespace {

// The header's newline must lie within these first bytes, so a body without one is not searched to
// its end.
constexpr std::size_t kHeaderLimit = 4096;
constexpr std::size_t kWriteBlock = 1 << 20;

[[noreturn]] void fail(const std::string& step, int err) { throw StorageError(step + ": " + os_error_text(err)); }

void require_take_id(std::string_view id) {
  if (!is_safe_path_component(id)) throw StorageError("invalid take_id: " + id_text(id));
}

// A real folder, not a link; created (one level) when missing.
void ensure_real_folder(const fs::path& dir) {
  // An existing entry is accepted here whatever its type; the lstat below decides whether it is a
  // folder.
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) fail("create " + dir.string(), errno);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) fail("stat " + dir.string(), errno);
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) throw StorageError("not a recordings folder: " + dir.string());
}

bool is_real_folder(const fs::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

// Loops because write may take fewer bytes than asked: the pointer and the remaining size advance
// by what was really written. With full writes, 2.5 MiB goes out as 1, 1 and 0.5 MiB. An
// interrupted call is simply repeated.
void write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    std::size_t block = std::min(size, kWriteBlock);
    ssize_t n = ::write(fd, data, block);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write take", errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

TakeUpload read_take_upload(const std::uint8_t* body, std::size_t size) {
  const std::uint8_t* end = body + std::min(size, kHeaderLimit);
  const std::uint8_t* nl = std::find(body, end, static_cast<std::uint8_t>('\n'));
  // Also the way out for an empty body, where the search range is empty.
  if (nl == end) throw StorageError("en-tête de prise illisible: no header line");
  try {
    Json header = parse_json_strict(std::string(reinterpret_cast<const char*>(body), nl - body));
    if (!header.is_object()) throw JsonError("not a JSON object");
    refuse_unknown_keys(header, {"projectId", "takeId"});
    // The offset skips the newline itself: with the newline at index 40, the audio starts at 41.
    TakeUpload up{read_string(header, "projectId"), read_string(header, "takeId"), static_cast<std::size_t>(nl - body) + 1};
    return up;
  } catch (const StorageError&) {
    throw;
  } catch (const std::exception& e) {
    throw StorageError(std::string("en-tête de prise illisible: ") + e.what());
  }
}

std::string write_take_file(const std::string& project_id, const std::string& take_id, const std::uint8_t* data,
                            std::size_t size) {
  require_project_id(project_id);
  require_take_id(take_id);
  fs::path root = recordings_root();
  try {
    // Only the parent is created recursively; the root and the project's folder each go through
    // ensure_real_folder, which refuses a link.
    create_dirs(root.parent_path());
  } catch (const std::exception& e) {
    throw StorageError("create recordings folder: " + io_error_text(e));
  }
  ensure_real_folder(root);
  fs::path dir = recordings_dir(project_id);
  ensure_real_folder(dir);
  std::error_code ec;
  fs::path canonical = fs::canonical(dir, ec);
  if (ec) fail("canonicalize " + dir.string(), ec.value());
  // The resolved folder must be exactly the resolved root plus the id, so a folder that leads
  // elsewhere is refused before any file is opened.
  if (canonical != fs::canonical(root, ec) / project_id) throw StorageError("not a recordings folder: " + dir.string());

  host::CheckedFolder folder(canonical.string());
  const std::string part = take_id + ".wav.part";
  const std::string name = take_id + ".wav";
  // O_TRUNC drops what an earlier attempt left under the same part name, and O_NOFOLLOW refuses a
  // link there.
  int fd = ::openat(folder.fd(), part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) fail("create " + part, errno);
  try {
    write_all(fd, data, size);
    // Flushed before the rename, so the final name does not appear ahead of its data.
    if (::fsync(fd) != 0) fail("fsync take", errno);
    if (::close(fd) != 0) {
      // The descriptor counts as spent even when close fails; -1 keeps the handler below from
      // closing it twice.
      fd = -1;
      fail("close take", errno);
    }
    fd = -1;
    // Replaces an existing take of the same id in one step.
    if (::renameat(folder.fd(), part.c_str(), folder.fd(), name.c_str()) != 0) fail("rename take", errno);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(folder.fd(), part.c_str(), 0);
    throw;
  }
  ::fsync(folder.fd());
  return (canonical / name).string();
}

bool delete_take_file(const std::string& project_id, const std::string& path) {
  require_project_id(project_id);
  fs::path given(path);
  if (!given.is_absolute()) return false;
  // Resolves dots in the text alone: "/r/p1/x/../t.wav" becomes "/r/p1/t.wav". A path ending in a
  // slash has an empty file name and is refused below.
  fs::path normal = given.lexically_normal();
  std::string name = normal.filename().string();
  if (!is_safe_path_component(name)) return false;
  fs::path root = recordings_root();
  fs::path dir = recordings_dir(project_id);
  if (!is_real_folder(root) || !is_real_folder(dir)) return false;
  std::error_code ec;
  fs::path canonical = fs::canonical(dir, ec);
  if (ec) return false;
  // The path's own folder, as written: the project's folder by its usual or its canonical name,
  // so that no link on the way can lead the removal elsewhere.
  fs::path parent = normal.parent_path();
  if (parent != dir.lexically_normal() && parent != canonical) return false;
  // Resolved once more, so the accepted spelling still has to lead to the same folder.
  if (fs::canonical(parent, ec) != canonical || ec) return false;
  try {
    host::CheckedFolder folder(canonical.string());
    struct stat st {};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;
    if (::unlinkat(folder.fd(), name.c_str(), 0) != 0) {
      // The file vanished after the check above, which counts as missing, not as a failure.
      if (errno == ENOENT) return false;
      fail("delete take", errno);
    }
  } catch (const host::FolderChanged&) {
    // A folder reported as changed is treated like a path outside the project: nothing is removed.
    return false;
  }
  return true;
}

}  // namespace vm::storage
