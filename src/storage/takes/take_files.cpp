/*
 * Receives a voice take as one or more uploads and turns it into a WAV file in its project's
 * folder, then resolves and deletes such files by path. Bytes enter through write(), which gathers
 * the header line, lets open_part() check and open the folder and the part, and passes the rest to
 * write_bytes(). Since write() cannot throw, it stores the first failure and discards the files,
 * and finish() raises it later. So finish() must be called after the last write(); otherwise the
 * destructor removes what was written. Deletion goes through take_entry(), which accepts a path
 * only by its parent folder.
 */
#include "storage/takes/take_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>

#include "storage/project/errors.hpp"
#include "storage/project/fs_util.hpp"
#include "storage/project/project_id.hpp"
#include "storage/takes/recordings.hpp"
#include "storage/takes/take_write_faults.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/checked_folder.hpp"

namespace vm::storage {

namespace {

// Bounds what write() gathers while no newline has come, so a body without one cannot grow header_
// without end.
constexpr std::size_t kHeaderLimit = 4096;
constexpr std::size_t kWriteBlock = 1 << 20;

[[noreturn]] void fail(const std::string& step, int err) { throw StorageError(step + ": " + os_error_text(err)); }

// The id becomes the stem of three file names (".wav.part", ".wav" and ".take.json"), so it is
// checked before any of them is built.
void require_take_id(std::string_view id) {
  if (!is_safe_path_component(id)) throw StorageError("invalid take_id: " + id_text(id));
}

// A real folder, not a link; created (one level) when missing.
void ensure_real_folder(const fs::path& dir) {
  // EEXIST is let through because it only says that something bears this name; the lstat below
  // decides whether it is a folder.
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) fail("create " + dir.string(), errno);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) fail("stat " + dir.string(), errno);
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) throw StorageError("not a recordings folder: " + dir.string());
}

// The counterpart of ensure_real_folder for lookups: it creates nothing and answers false where
// the other throws, so take_entry can refuse a path without touching the disk.
bool is_real_folder(const fs::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

}  // namespace

TakeUpload read_take_header(const std::string& line) {
  try {
    Json header = parse_json_strict(line);
    if (!header.is_object()) throw JsonError("not a JSON object");
    refuse_unknown_keys(header, {"projectId", "takeId", "offset", "more", "take"});
    // A header with only the two ids reads as offset 0 and more false, that is, a whole take in a
    // single upload.
    TakeUpload up{read_string(header, "projectId"), read_string(header, "takeId"),
                  read_opt_uint(header, "offset").value_or(0), read_opt_bool(header, "more").value_or(false), std::nullopt};
    if (header.contains("take")) {
      const Json& take = header["take"];
      if (!take.is_object()) throw JsonError("invalid type for take, expected an object");
      // Only the outer type is checked here; the object's content is stored as it came and is not
      // interpreted.
      up.placement = take.dump();
    }
    return up;
  } catch (const std::exception& e) {
    throw StorageError(std::string("en-tête de prise illisible: ") + e.what());
  }
}

TakeFileSink::~TakeFileSink() {
  if (!finished_) discard();
}

// Closes the descriptor and removes both the part and its placement. folder_ is null until
// open_part() has checked the folder, so a failure before that point, such as a bad header,
// removes nothing. Resetting folder_ makes a second call harmless.
void TakeFileSink::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (folder_) {
    ::unlinkat(folder_->fd(), part_.c_str(), 0);
    ::unlinkat(folder_->fd(), placement_.c_str(), 0);
  }
  folder_.reset();
}

void TakeFileSink::write(const std::uint8_t* data, std::size_t size) noexcept {
  // After a failure the remaining blocks are dropped, so the first error is the one finish()
  // reports.
  if (error_ || finished_) return;
  try {
    if (!header_done_) {
      const std::uint8_t* nl = std::find(data, data + size, static_cast<std::uint8_t>('\n'));
      std::size_t head = static_cast<std::size_t>(nl - data);
      // The sum is checked before appending: with 4000 bytes held, a block bringing 97 more before
      // its newline makes 4097 and is refused.
      if (header_.size() + head > kHeaderLimit) throw StorageError("en-tête de prise illisible: header line too long");
      header_.append(reinterpret_cast<const char*>(data), head);
      // No newline in this block: all of it was header, and the next call goes on from there.
      if (nl == data + size) return;
      header_done_ = true;
      open_part(read_take_header(header_));
      // Steps over the header's tail and its newline. In a 100-byte block with the newline at
      // index 60, head is 60, data moves by 61 and 39 bytes of audio remain.
      data = nl + 1;
      size -= head + 1;
    }
    write_bytes(data, size);
  } catch (const std::exception& e) {
    error_ = e.what();
    discard();
  }
}

void TakeFileSink::open_part(const TakeUpload& up) {
  require_project_id(up.project_id);
  require_take_id(up.take_id);
  fs::path root = recordings_root();
  try {
    create_dirs(root.parent_path());
  } catch (const std::exception& e) {
    throw StorageError("create recordings folder: " + io_error_text(e));
  }
  ensure_real_folder(root);
  fs::path dir = recordings_dir(up.project_id);
  ensure_real_folder(dir);
  std::error_code ec;
  fs::path canonical = fs::canonical(dir, ec);
  if (ec) fail("canonicalize " + dir.string(), ec.value());
  // Compares the resolved path with the one expected under the resolved root, so a folder swapped
  // for a link since the lstat is noticed before anything is opened in it.
  if (canonical != fs::canonical(root, ec) / up.project_id) throw StorageError("not a recordings folder: " + dir.string());
  // From here on files are reached through this folder's descriptor, and discard() has something
  // to clean.
  folder_ = std::make_unique<host::CheckedFolder>(canonical.string());
  dir_ = canonical.string();
  part_ = up.take_id + ".wav.part";
  name_ = up.take_id + ".wav";
  placement_ = take_placement_name(up.take_id);
  more_ = up.more;
  // Opened without waiting: a FIFO planted under the part's name would hold the write (and its
  // worker) until some reader came; anything but a regular file is refused.
  if (up.offset == 0) {
    // Looked at before the placement is written, so that a refused entry is found first. The fstat
    // after the open repeats the test on the file really opened, as the name may change hands in
    // between.
    struct stat there {};
    if (::fstatat(folder_->fd(), part_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(there.st_mode))
      throw StorageError("not a regular file: " + part_);
    // The placement goes first: a part on disk is never without what places it.
    if (up.placement) write_placement(*up.placement);
    // O_TRUNC drops the bytes of an earlier attempt, so a take sent again from offset 0 starts
    // from an empty part.
    fd_ = ::openat(folder_->fd(), part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd_ < 0) fail("create " + part_, errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail("stat " + part_, errno);
    if (!S_ISREG(st.st_mode)) throw StorageError("not a regular file: " + part_);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return;
  }
  // A later part: the file the earlier ones left, exactly as long as they were.
  fd_ = ::openat(folder_->fd(), part_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) fail("open " + part_, errno);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) fail("stat " + part_, errno);
  if (S_ISREG(st.st_mode)) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  // Appending is right only if the file ends where this part begins: with 1000 bytes on disk, an
  // offset of 1000 continues and 900 or 1100 is refused. The throw ends in write(), whose
  // discard() removes the part.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != up.offset)
    throw StorageError("take part out of order: " + part_ + " holds " + std::to_string(st.st_size) + " bytes, the part starts at " +
                       std::to_string(up.offset));
}

void TakeFileSink::write_placement(const std::string& text) {
  // The text goes to a staged file first and takes its name at commit().
  host::StagedSibling staged(dir_ + "/" + placement_, O_WRONLY, 0666);
  std::size_t at = 0;
  while (at < text.size()) {
    ssize_t n = ::write(staged.fd(), text.data() + at, text.size() - at);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write take placement", errno);
    }
    at += static_cast<std::size_t>(n);
  }
  staged.commit(false);
}

void TakeFileSink::write_bytes(const std::uint8_t* data, std::size_t size) {
  // Acts as a full disk when that fault is set, but only once there are bytes to write; a block
  // that ends with the header line passes.
  if (size > 0 && take_write_fault() == TakeWriteFault::disk_full) fail("write take", ENOSPC);
  while (size > 0) {
    std::size_t block = std::min(size, kWriteBlock);
    ssize_t n = ::write(fd_, data, block);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write take", errno);
    }
    // A write may take less than asked, so the loop advances by what was taken. A block of 2.5 MiB
    // needs at least three writes of 1, 1 and 0.5 MiB.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::optional<std::string> TakeFileSink::finish() {
  // write() already discarded the files when it stored this error.
  if (error_) throw StorageError(*error_);
  if (!header_done_) {
    discard();
    throw StorageError("en-tête de prise illisible: no header line");
  }
  try {
    if (more_) {
      int fd = fd_;
      // fd_ is cleared before the close, since a failed close leads to discard(), which must not
      // close the same number twice.
      fd_ = -1;
      if (::close(fd) != 0) fail("close take", errno);
      // Keeps the destructor from removing the part that the next upload continues. No fsync is
      // made here; the last part's fsync covers the whole file.
      finished_ = true;
      return std::nullopt;
    }
    if (::fsync(fd_) != 0) fail("fsync take", errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("close take", errno);
    // Stops the process with the part complete and its placement beside it, the state that
    // recovery starts from.
    if (take_write_fault() == TakeWriteFault::crash_before_rename) ::raise(SIGKILL);
    // The rename comes after fsync and close, so the final name is not given to bytes still
    // unwritten. It replaces a file already bearing that name.
    if (::renameat(folder_->fd(), part_.c_str(), folder_->fd(), name_.c_str()) != 0) fail("rename take", errno);
  } catch (...) {
    discard();
    throw;
  }
  ::unlinkat(folder_->fd(), placement_.c_str(), 0);
  ::fsync(folder_->fd());
  // The take is in place by now, so the results of the placement's removal and of the folder's
  // fsync are not checked.
  finished_ = true;
  return dir_ + "/" + name_;
}

std::optional<std::string> write_take_file(const std::shared_ptr<host::BodySink>& streamed,
                                           const std::vector<std::uint8_t>& whole) {
  std::shared_ptr<host::BodySink> sink = streamed;
  if (!sink) {
    sink = std::make_shared<TakeFileSink>();
    sink->write(whole.data(), whole.size());
  }
  // The cast is unchecked: a streamed sink of another type would be undefined behaviour. A failure
  // of the write above also surfaces here.
  return static_cast<TakeFileSink&>(*sink).finish();
}

std::string take_placement_name(const std::string& take_id) { return take_id + ".take.json"; }

std::optional<TakeEntry> take_entry(const std::string& project_id, const std::string& path) {
  require_project_id(project_id);
  fs::path given(path);
  if (!given.is_absolute()) return std::nullopt;
  // Works on the text alone, so "/r/p/x/../a.wav" becomes "/r/p/a.wav" before the parent is
  // compared.
  fs::path normal = given.lexically_normal();
  std::string name = normal.filename().string();
  if (!is_safe_path_component(name)) return std::nullopt;
  fs::path root = recordings_root();
  fs::path dir = recordings_dir(project_id);
  if (!is_real_folder(root) || !is_real_folder(dir)) return std::nullopt;
  std::error_code ec;
  fs::path canonical = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  // The path's own folder, as written: the project's folder by its usual or its canonical name,
  // so that no link on the way can lead the operation elsewhere.
  fs::path parent = normal.parent_path();
  if (parent != dir.lexically_normal() && parent != canonical) return std::nullopt;
  if (fs::canonical(parent, ec) != canonical || ec) return std::nullopt;
  // The entry itself was not looked up, so it may be missing or of any type; callers check that.
  return TakeEntry{canonical.string(), name};
}

bool delete_take_file(const std::string& project_id, const std::string& path) {
  std::optional<TakeEntry> entry = take_entry(project_id, path);
  if (!entry) return false;
  const std::string& name = entry->name;
  try {
    host::CheckedFolder folder(entry->folder);
    struct stat st {};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;
    if (::unlinkat(folder.fd(), name.c_str(), 0) != 0) {
      // The file went away between the stat and the unlink, which counts as missing and not as an
      // error.
      if (errno == ENOENT) return false;
      fail("delete take", errno);
    }
  } catch (const host::FolderChanged&) {
    return false;
  }
  return true;
}

}  // namespace vm::storage
