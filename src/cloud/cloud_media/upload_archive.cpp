/*
 * Packs a folder tree into a TAR on disk by a depth-first walk over open descriptors. The entry
 * function opens the output and the libarchive writer, then hands the root to the walker, which
 * writes each folder's header, lists its children and either recurses or streams file bytes
 * through one shared buffer. A failure inside the walk travels as an exception and becomes the
 * returned text at the entry function. The archive needs a strict order: a header, then exactly
 * the data it announced, then the next header, and a close at the end, which writes the end
 * marker.
 */
#include "cloud/cloud_media/upload_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "velmaris/base/text.hpp"

namespace vm::cloud_media {

namespace {

// Each read of a file goes to the archive, and from there to the disk, in one piece.
constexpr size_t kReadBlock = 1 << 20;

// Owns one descriptor and closes it on scope exit. A negative value means nothing is held, so a
// failed open can be wrapped before it is tested.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Carries the finished error text out of any depth of the recursion; write_folder_tar catches it
// and returns the text.
struct Failure {
  std::string message;
};

class TarWriter {
 public:
  TarWriter(struct archive* a, std::string root) : a_(a), root_(std::move(root)), buffer_(kReadBlock) {}

  // The folder open in `fd`, its entry named `name` ("." for the share folder itself).
  void add_folder(int fd, const std::string& name, const struct stat& st) {
    // The set holds the folders on the current path by device and inode, not by name, so a link
    // back to a parent is caught although its path differs. If a/b links to a, the second visit
    // finds the pair of a already present and fails with ELOOP instead of recursing without end.
    if (!ancestors_.insert({st.st_dev, st.st_ino}).second) fail(name, ELOOP);
    header(name, st);
    for (const std::string& child : sorted_entries(fd, name)) {
      const std::string child_name = name == "." ? child : name + "/" + child;
      // O_NONBLOCK: a FIFO is opened without waiting for a writer, then refused below.
      const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
      // Opened relative to the parent's descriptor and typed by fstat on the result, so type and
      // size describe the very object that is read, even if the name is replaced meanwhile.
      Fd opened(::openat(fd, child.c_str(), flags));
      if (opened.fd < 0) fail(child_name, errno);
      struct stat cst {};
      if (::fstat(opened.fd, &cst) != 0) fail(child_name, errno);
      if (S_ISDIR(cst.st_mode)) {
        add_folder(opened.fd, child_name, cst);
      } else if (S_ISREG(cst.st_mode)) {
        add_file(opened.fd, child_name, cst);
      } else {
        throw Failure{"append_dir_all: " + path_of(child_name) + ": neither a regular file nor a folder"};
      }
    }
    // Only folders still being walked count as ancestors. Once this one is done, another link to
    // it elsewhere in the tree is archived again rather than refused as a loop.
    ancestors_.erase({st.st_dev, st.st_ino});
  }

 private:
  void add_file(int fd, const std::string& name, const struct stat& st) {
    header(name, st);
    // The header has already fixed how many data bytes must follow, so the loop counts down from
    // that size: bytes appended since fstat are left out, and an early end of file is an error. A
    // file of 2,500,000 bytes takes at least three reads, of up to 1,048,576, 1,048,576 and
    // 402,848 bytes; an empty one takes none.
    uint64_t left = static_cast<uint64_t>(st.st_size);
    while (left > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer_.size()));
      const ssize_t n = ::read(fd, buffer_.data(), want);
      // A read interrupted by a signal has moved no bytes, so it is repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(name, errno);
      if (n == 0) throw Failure{"append_dir_all: " + path_of(name) + ": file shrank while being archived"};
      if (archive_write_data(a_, buffer_.data(), static_cast<size_t>(n)) < 0) archive_failure();
      left -= static_cast<uint64_t>(n);
    }
  }

  void header(const std::string& name, const struct stat& st) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
    // The bytes of the names as the folder holds them; a folder's name gets its "/" from the writer.
    archive_entry_copy_pathname(e.get(), name.c_str());
    archive_entry_set_mode(e.get(), st.st_mode);
    archive_entry_set_uid(e.get(), st.st_uid);
    archive_entry_set_gid(e.get(), st.st_gid);
    // Only a regular file announces data. A folder's st_size measures its own directory record,
    // and no such bytes follow its header.
    archive_entry_set_size(e.get(), S_ISREG(st.st_mode) ? st.st_size : 0);
    archive_entry_set_mtime(e.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (archive_write_header(a_, e.get()) != ARCHIVE_OK) archive_failure();
  }

  // Sorting by byte value makes the archive order independent of the order in which the file
  // system yields names. The duplicated descriptor shares its read position with the caller's, so
  // a second listing of the same descriptor would need a rewind.
  std::vector<std::string> sorted_entries(int fd, const std::string& name) {
    // fdopendir takes its own descriptor: the caller's stays open for fstat and closing.
    const int copy = ::dup(fd);
    if (copy < 0) fail(name, errno);
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
      // Saved at once, because close may overwrite errno.
      const int err = errno;
      ::close(copy);
      fail(name, err);
    }
    std::vector<std::string> names;
    // readdir answers null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    while (const dirent* d = ::readdir(dir)) {
      const std::string n = d->d_name;
      if (n != "." && n != "..") names.push_back(n);
      errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) fail(name, err);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string path_of(const std::string& name) const { return name == "." ? root_ : root_ + "/" + name; }
  [[noreturn]] void fail(const std::string& name, int err) {
    throw Failure{"append_dir_all: " + path_of(name) + ": " + os_error_text(err)};
  }
  [[noreturn]] void archive_failure() {
    const char* text = archive_error_string(a_);
    throw Failure{std::string("append_dir_all: ") + (text ? text : "archive write failed")};
  }

  struct archive* a_;
  std::string root_;
  std::vector<char> buffer_;
  std::set<std::pair<dev_t, ino_t>> ancestors_;
};

}  // namespace

std::optional<std::string> write_folder_tar(const std::string& folder, const std::string& tar_path) {
  // With O_CREAT, O_EXCL fails on whatever already stands at the path, a symbolic link included,
  // so no existing file is overwritten.
  Fd out(::open(tar_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (out.fd < 0) return "create tar: " + os_error_text(errno);
  // Declared after `out` so that it is freed first: freeing an unfinished writer may still write
  // to the descriptor.
  std::unique_ptr<struct archive, int (*)(struct archive*)> a(archive_write_new(), archive_write_free);
  if (!a) return "create tar: archive_write_new failed";
  // No blocking: libarchive writes what it is given as it comes (no second copy into blocks of
  // its own) and pads nothing after the end marker.
  if (archive_write_set_format_gnutar(a.get()) != ARCHIVE_OK || archive_write_set_bytes_per_block(a.get(), 0) != ARCHIVE_OK ||
      archive_write_open_fd(a.get(), out.fd) != ARCHIVE_OK) {
    const char* text = archive_error_string(a.get());
    return std::string("create tar: ") + (text ? text : "archive set-up failed");
  }
  try {
    Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0) return "append_dir_all: " + folder + ": " + os_error_text(errno);
    struct stat st {};
    if (::fstat(root.fd, &st) != 0) return "append_dir_all: " + folder + ": " + os_error_text(errno);
    TarWriter(a.get(), folder).add_folder(root.fd, ".", st);
  } catch (const Failure& f) {
    return f.message;
  }
  // Closing still writes to the disk, so its result decides whether the archive is complete.
  if (archive_write_close(a.get()) != ARCHIVE_OK) {
    const char* text = archive_error_string(a.get());
    return std::string("tar finish: ") + (text ? text : "archive close failed");
  }
  // The descriptor is taken out of `out` first, or the destructor would close the same number
  // again. It is closed by hand because close can report a late write error.
  const int fd = std::exchange(out.fd, -1);
  if (::close(fd) != 0) return "tar finish: " + os_error_text(errno);
  return std::nullopt;
}

}  // namespace vm::cloud_media
