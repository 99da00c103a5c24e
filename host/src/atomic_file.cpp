/*
 * Replaces files in one step: new content goes into a hidden sibling in the target's own folder,
 * is synced to disk, and then takes the target's name by rename, so a reader finds the old content
 * or the new but not a mix. write_file_atomic does this for data in memory, copy_into_place for an
 * open descriptor and with cancellation. Both hold one folder descriptor from before the sibling
 * is created until after the rename. Names made by temporary_sibling carry the writer's process
 * id, which lets a later write of the same target remove siblings whose writer has ended.
 */
#include "velmaris/host/atomic_file.hpp"

#include "velmaris/host/checked_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

namespace vm::host {

namespace {

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the result is never empty and can
// be handed to open as it is.
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

[[noreturn]] void fail(int err, const std::string& what) { throw std::system_error(err, std::generic_category(), what); }

// One write may take fewer bytes than asked, so the pointer and the count move on by what was
// taken until nothing is left. Empty data makes no call at all.
void write_all(int fd, const char* p, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail(errno, "write " + path);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void copy_into(int out, int dir, const std::string& name, const std::string& from, const std::string& tmp) {
  int in = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(errno, "open " + from);
  char buf[1 << 16];
  for (;;) {
    ssize_t r = ::read(in, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the read error is saved before it.
      int e = errno;
      ::close(in);
      fail(e, "read " + from);
    }
    if (r == 0) break;
    try {
      write_all(out, buf, static_cast<size_t>(r), tmp);
    } catch (...) {
      ::close(in);
      throw;
    }
  }
  ::close(in);
}

std::string name_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file name takes at most 255 bytes. The sibling adds "." before the name and at most
// ".tmp-" + 10 + "-" + 10 digits after it, and callers may add an extension of up to 8 bytes.
constexpr size_t kNameMax = 255;
constexpr size_t kSiblingExtra = 1 + 5 + 10 + 1 + 10 + 8;
constexpr size_t kHashText = 1 + 16;  // "~" and 8 bytes in hex

// "." + the target's name, or for a name too long to carry the suffix its head cut at a
// character boundary + "~" + a hash of the whole name; then ".tmp-". The same for every write of
// one target, so the siblings a killed write left are found again by this prefix.
std::string sibling_prefix(const std::string& name) {
  // kSiblingExtra is 35, so names of up to 220 bytes are used whole.
  if (name.size() + kSiblingExtra <= kNameMax) return "." + name + ".tmp-";
  // A longer name keeps at most 255 - 35 - 17 = 203 bytes. The prefix is then 1 + 203 + 17 + 5 =
  // 226 bytes, and the ids, dash and extension (29 more) bring it to 255 at most.
  size_t keep = kNameMax - kSiblingExtra - kHashText;
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  // sodium_init returns 1 when the library is already set up, so calling it again is fine and a
  // negative result alone is a failure.
  if (sodium_init() < 0) std::abort();
  unsigned char hash[8];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(name.data()), name.size(), nullptr, 0);
  char hex[2 * sizeof hash + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return "." + name.substr(0, keep) + "~" + hex + ".tmp-";
}

std::optional<long long> boot_time() {
  std::ifstream in("/proc/stat");
  std::string key;
  long long value;
  while (in >> key) {
    if (key == "btime" && in >> value) return value;
    // Skips the rest of the line, so that its values are not taken for keys.
    in.ignore(1 << 16, '\n');
  }
  return std::nullopt;
}

// When the process started, in seconds since the epoch (whole seconds: the boot time is one).
std::optional<long long> process_start(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  std::string line = text.str();
  // The command name stands in parentheses and may itself hold spaces or ")". Counting fields from
  // the last ")" keeps such a name from shifting them.
  auto paren = line.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(paren + 1));
  std::string field;
  // After the command name: state is field 3, start time (in clock ticks after boot) field 22.
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return std::nullopt;
  auto boot = boot_time();
  long ticks = ::sysconf(_SC_CLK_TCK);
  if (!boot || ticks <= 0) return std::nullopt;
  // With a boot time of 1000, a field of 5050 and 100 ticks per second, the process started at
  // 1000 + 50 = 1050.
  return *boot + std::strtoll(field.c_str(), nullptr, 10) / ticks;
}

// A sibling whose writer is gone: its process no longer runs, or the process now holding that id
// started after the sibling was last written (the id was reused).
bool writer_gone(pid_t pid, const struct stat& st) {
  // kill reads zero and negative ids as process groups, so they must not get there.
  if (pid <= 0) return false;
  // Signal 0 tests for the process without sending anything. EPERM means it exists under another
  // user, so ESRCH is the one error that proves it gone.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  auto started = process_start(pid);
  // The 2 seconds absorb the rounding of both times. A process started at 1050 proves a sibling
  // last written at 1047 stale (1050 > 1049), but not one written at 1048. An unknown start time
  // keeps the file.
  return started && *started > static_cast<long long>(st.st_mtime) + 2;
}

// The process id in "<pid>-<n>[extension]", the rest of a sibling's name after its prefix.
std::optional<pid_t> sibling_pid(const std::string& rest) {
  size_t digits = 0;
  while (digits < rest.size() && digits < 10 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // "1234-0" passes. "1234" has no dash, and an id of eleven digits has a digit where the dash
  // must be, so both are refused and the file is left alone.
  if (digits == 0 || digits >= rest.size() || rest[digits] != '-') return std::nullopt;
  if (digits + 1 >= rest.size() || rest[digits + 1] < '0' || rest[digits + 1] > '9') return std::nullopt;
  long long pid = std::strtoll(rest.substr(0, digits).c_str(), nullptr, 10);
  if (pid <= 0 || pid > 0x7FFFFFFF) return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace

// For "/data/a.txt" in process 1234 the first call gives "/data/.a.txt.tmp-1234-0". The process id
// separates processes and the atomic counter separates threads and calls; nothing is created here.
std::string temporary_sibling(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  std::string dir = parent_of(path);
  return (dir == "/" ? std::string() : dir) + "/" + sibling_prefix(name_of(path)) + std::to_string(::getpid()) +
         "-" + std::to_string(counter.fetch_add(1));
}

void remove_stale_siblings(const std::string& path) {
  std::string dir = parent_of(path);
  std::string prefix = sibling_prefix(name_of(path));
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The cleanup is a best effort: a folder that cannot be listed must not stop the write that
  // asked for it.
  if (dfd < 0) return;
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return;
  }
  // After fdopendir the stream owns dfd, so closedir closes it. dfd stays usable for the calls in
  // the loop until then.
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    auto pid = sibling_pid(name.substr(prefix.size()));
    struct stat st {};
    // Links, folders and names without a readable process id are skipped, even if they begin with
    // the prefix.
    if (!pid || ::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (writer_gone(*pid, st)) ::unlinkat(dfd, name.c_str(), 0);
  }
}

void sync_parent_folder(const std::string& path) {
  int d = ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
}

namespace {

// The folder a write happens in, held open so that the temporary file, the copy of the current
// content and the rename all reach the same folder.
struct WriteFolder {
  // open_write_folder fills either this or plain. A CheckedFolder closes its own descriptor, so
  // the destructor deals with plain alone.
  std::optional<CheckedFolder> checked;
  int plain = -1;
  ~WriteFolder() {
    if (plain >= 0) ::close(plain);
  }
  int fd() const { return checked ? checked->fd() : plain; }
};

void open_write_folder(WriteFolder& folder, const std::string& path, bool canonical) {
  const std::string dir = parent_of(path);
  if (canonical) {
    try {
      folder.checked.emplace(dir);
    } catch (const FolderChanged&) {
      fail(EXDEV, "folder of " + path + " changed since it was checked");
    }
    return;
  }
  folder.plain = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that may be crossed but not read can still be the base of openat and renameat through
  // O_PATH.
  if (folder.plain < 0 && errno == EACCES) folder.plain = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder.plain < 0) fail(errno, "create " + temporary_sibling(path));
}

}  // namespace

void write_file_atomic(const std::string& path, std::string_view data, const AtomicWriteOptions& o) {
  WriteFolder folder;
  open_write_folder(folder, path, o.canonical_target);
  const int dir = folder.fd();
  const std::string name = name_of(path);
  struct stat st {};
  bool exists = ::fstatat(dir, name.c_str(), &st, 0) == 0;
  // ENOENT is the one error that means the target is missing. After any other, going on could
  // replace a file whose mode and content were not seen.
  if (!exists && errno != ENOENT) fail(errno, "stat " + path);
  if (exists && o.create_new) fail(EEXIST, path);
  if (!exists && !o.create) fail(ENOENT, path);
  if (exists && S_ISDIR(st.st_mode)) fail(EISDIR, path);

  remove_stale_siblings(path);
  std::string tmp = temporary_sibling(path);
  const std::string tmp_name = name_of(tmp);
  mode_t mode = o.mode ? *o.mode : 0666;
  // O_EXCL makes the creation fail if the name is taken, even by a link, so the write cannot land
  // in a file that was already there.
  int fd = ::openat(dir, tmp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) fail(errno, "create " + tmp);
  try {
    // Appending also goes through the sibling: the old content is copied first and data follows
    // it. A missing target just gets data.
    if (exists && o.append) copy_into(fd, dir, name, path, tmp);
    write_all(fd, data.data(), data.size(), tmp);
    if (exists) {
      // A replaced file keeps its permission bits, since the rename puts a new inode in its place;
      // o.mode has no say then.
      if (::fchmod(fd, st.st_mode & 07777) != 0) fail(errno, "chmod " + tmp);
    } else if (o.mode) {
      // The mode given to openat was reduced by the umask, and fchmod is not, so the requested
      // bits are set again in full.
      if (::fchmod(fd, *o.mode & 07777) != 0) fail(errno, "chmod " + tmp);
    }
    // The sync must come before the rename, or a crash could leave the target's name on a file
    // whose content never reached the disk.
    if (::fsync(fd) != 0) fail(errno, "fsync " + tmp);
    int fd_copy = fd;
    // Cleared before close, because the descriptor is given up even if close reports an error and
    // the handler below must not close it twice.
    fd = -1;
    if (::close(fd_copy) != 0) fail(errno, "close " + tmp);
    if (o.create_new) {
      // The target may have appeared since the check at the start. RENAME_NOREPLACE makes the
      // kernel refuse it in the same step as the rename.
      if (::renameat2(dir, tmp_name.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0)
        fail(errno, "rename " + tmp + " to " + path);
    } else if (::renameat(dir, tmp_name.c_str(), dir, name.c_str()) != 0) {
      fail(errno, "rename " + tmp + " to " + path);
    }
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir, tmp_name.c_str(), 0);
    throw;
  }
  ::fsync(dir);  // errors ignored, as for sync_parent_folder (EBADF on a crossing-only folder)
}

namespace {

// The umask call can read the mask only by setting it, which would disturb files other threads
// create meanwhile, so the value is read from /proc.
mode_t process_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) != 0) continue;
    try {
      // The digits are octal: "0022" gives 022, and default_new_file_mode then returns 0666 & ~022
      // = 0644.
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
    } catch (const std::exception&) {
      break;
    }
  }
  return 022;
}

}  // namespace

mode_t default_new_file_mode() { return 0666 & ~process_umask(); }

// Returns true once the target is in place and false if cancelled; failures throw CopyFailure with
// the step that failed. source_fd is read from its current position and stays open.
bool copy_into_place(int source_fd, const std::string& target, const CopyIntoPlace& how) {
  const auto cancelled = [&] { return how.cancel && how.cancel->load(std::memory_order_relaxed); };
  const std::string dir_path = parent_of(target);
  const std::string sibling = (dir_path == "/" ? "" : dir_path) + "/" + how.sibling_name;
  std::optional<CheckedFolder> checked;
  int plain = -1;
  if (how.canonical_target) {
    try {
      checked.emplace(dir_path);
    } catch (const std::system_error& e) {
      throw CopyFailure(e.code().value(), CopyStep::Folder, sibling);
    }
  } else {
    plain = ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (plain < 0) throw CopyFailure(errno, CopyStep::Folder, sibling);
  }
  struct DirCloser {
    int fd;
    ~DirCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{plain};
  const int dir = checked ? checked->fd() : plain;

  int fd = ::openat(dir, how.sibling_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw CopyFailure(errno, CopyStep::Create, sibling);
  bool keep = false;
  // Holds references, so it sees later changes to fd and keep. It is declared after the folder's
  // owners and thus destroyed before them, while dir is still open for the unlink.
  struct SiblingGuard {
    int& fd;
    int dir;
    const std::string& name;
    bool& keep;
    ~SiblingGuard() {
      if (fd >= 0) ::close(fd);
      if (!keep) ::unlinkat(dir, name.c_str(), 0);
    }
  } guard{fd, dir, how.sibling_name, keep};

  // Sets the final mode before any content is written, and without the umask.
  if (::fchmod(fd, how.mode & 07777) != 0) throw CopyFailure(errno, CopyStep::Create, sibling);
  std::vector<char> buf(1 << 20);
  for (;;) {
    if (cancelled()) return false;
    ssize_t r = ::read(source_fd, buf.data(), buf.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      // The source is known here by its descriptor alone, so there is no path to report.
      throw CopyFailure(errno, CopyStep::Read, "");
    }
    if (r == 0) break;
    const char* p = buf.data();
    size_t n = static_cast<size_t>(r);
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        throw CopyFailure(errno, CopyStep::Write, sibling);
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  if (::fsync(fd) != 0) throw CopyFailure(errno, CopyStep::Sync, sibling);
  // Last chance to cancel: after the rename the old target could not be brought back.
  if (cancelled()) return false;
  const int closing = fd;
  fd = -1;
  if (::close(closing) != 0) throw CopyFailure(errno, CopyStep::Sync, sibling);
  if (::renameat(dir, how.sibling_name.c_str(), dir, name_of(target).c_str()) != 0)
    throw CopyFailure(errno, CopyStep::Rename, target);
  // From here the sibling's name is free again, and the guard must not unlink whatever may use it
  // next.
  keep = true;
  ::fsync(dir);  // errors ignored, as for sync_parent_folder
  return true;
}

}  // namespace vm::host
