/*
 * Carries out file commands such as reading, writing, listing, renaming and copying for the
 * interface. A command that names a path joins it to its base folder, turns it into a canonical
 * form, has the call's scope allow that form and then works on the canonical string alone. Files
 * opened for reading or appending are examined again through their descriptor. Whole-file writes,
 * copies and handles opened for writing build the new content aside, while appends go straight
 * into the file. Handles and line readers sit in the app's resource table, and later commands find
 * them there by `rid`.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "velmaris/base/text.hpp"
#include "velmaris/host/atomic_file.hpp"
#include "velmaris/host/checked_folder.hpp"
#include "velmaris/host/plugins.hpp"
#include "velmaris/host/resources.hpp"
#include "velmaris/host/scope.hpp"

namespace vm::host {

namespace {

// Control does not come back from here, so the cases of the switch in copy_regular_file end with
// this call and need no break.
[[noreturn]] void os_fail(const std::string& what, const std::string& path, int err) {
  throw CommandError("failed to " + what + " " + debug_quoted(path) + ": " + os_error_text(err));
}

// A missing key and an explicit null both give nullptr, which the readers below treat as every
// option being unset. Any other value that is not an object is an error.
const Json* options_of(Invocation& inv) {
  const Json& args = inv.args();
  auto it = args.find("options");
  if (it == args.end() || it->is_null()) return nullptr;
  if (!it->is_object())
    throw CommandError("invalid args `options` for command `" + inv.name() + "`: invalid type: " +
                       json_type_text(*it) + ", expected a map");
  return &*it;
}

// Option readers quote the whole `options` key, as a failed read of the structure would.
template <class F>
auto option(Invocation& inv, const Json* opts, F f) -> decltype(f(*opts)) {
  // `f` has to return an optional: without options the answer is nullopt, and the caller puts its
  // own default in value_or.
  if (!opts) return std::nullopt;
  try {
    return f(*opts);
  } catch (const std::exception& e) {
    throw CommandError("invalid args `options` for command `" + inv.name() + "`: " + e.what());
  }
}

// Absent means false. An option with another default, such as `create` in write_checked, has to be
// read through option() directly.
bool opt_flag(Invocation& inv, const Json* opts, const char* key) {
  return option(inv, opts, [&](const Json& o) { return read_opt_bool(o, key); }).value_or(false);
}

// nullopt keeps "not given" apart from a mode of 0, since callers differ in what they do without
// one: mkdir falls back to 0777, new files to 0666.
std::optional<mode_t> opt_mode(Invocation& inv, const Json* opts) {
  auto m = option(inv, opts, [&](const Json& o) -> std::optional<uint64_t> {
    if (!o.contains("mode") || o["mode"].is_null()) return std::nullopt;
    return read_uint(o, "mode");
  });
  if (!m) return std::nullopt;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type. A full st_mode,
  // as the stat command returns it, can thus be passed back: 33188 (octal 0100644) becomes 0644.
  return static_cast<mode_t>(*m & 07777);
}

// The path of `key` joined to its base folder (`base_key` of the options) when one is named. A
// relative path without a base folder would land in the process's working folder: refused.
std::string raw_path(Invocation& inv, const char* key, const char* base_key) {
  std::string path = inv.str(key);
  if (path.empty()) throw CommandError("invalid args `" + std::string(key) + "` for command `" + inv.name() + "`: empty path");
  // Read before the test for an absolute path, so a malformed base folder option fails the call
  // even when the path would not use it.
  auto base = option(inv, options_of(inv), [&](const Json& o) { return read_opt_int(o, base_key); });
  if (path.front() == '/') return path;
  if (!base) throw CommandError("chemin relatif refusé sans dossier de base : " + debug_quoted(path));
  auto dir = base_directory(static_cast<int>(*base));
  if (!dir) throw CommandError("unknown path of base directory " + std::to_string(*base));
  // Plain joining: a `..` in the path is still there afterwards, so the result must go through
  // checked() before it is used.
  return *dir + "/" + path;
}

// Runs an operation on checked paths: a folder swapped since the check answers as a path
// outside the scope would, other failures name the operation and the path.
template <class F>
void on_checked(const std::string& what, const std::string& path, const std::string& shown, F op) {
  try {
    op();
  } catch (const FolderChanged&) {
    throw CommandError("forbidden path: " + shown);
  } catch (const std::system_error& e) {
    os_fail(what, path, e.code().value());
  }
}

// Canonical target checked against the call's scope; the command then works on this form only.
std::string checked(Invocation& inv, const std::string& raw, bool entry) {
  std::string canonical;
  try {
    // Commands that act on a name itself (remove, rename, the target of copy_file) ask for the
    // entry form. Remove and rename then examine it with lstat, so a link there counts as the link
    // and not as what it points to.
    canonical = entry ? canonical_entry_path(raw) : canonical_path(raw);
  } catch (const std::system_error& e) {
    os_fail("resolve", raw, e.code().value());
  } catch (const std::invalid_argument&) {
    throw CommandError("forbidden path: " + raw);  // a NUL byte: the scope refuses it
  }
  const Scope* scope = inv.scope();
  // A call without a scope is refused like one whose scope says no. The message shows the path as
  // requested, not the canonical one, so a refusal does not reveal where a link leads.
  if (!scope || !scope->allows_canonical_path(canonical)) throw CommandError("forbidden path: " + raw);
  return canonical;
}

std::string target(Invocation& inv, bool entry = false) {
  return checked(inv, raw_path(inv, "path", "baseDir"), entry);
}

std::vector<uint8_t> read_bytes(Invocation& inv, const char* key) {
  return inv.read(key, [](const Json& v) {
    if (!v.is_array()) throw std::runtime_error("invalid type: " + json_type_text(v) + ", expected a sequence");
    std::vector<uint8_t> out;
    out.reserve(v.size());
    for (const auto& b : v) {
      // The type is tested first so that get<int64_t>() only meets integers. 0 and 255 pass; -1,
      // 256 and 1.5 are refused.
      if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255)
        throw std::runtime_error("invalid value: " + json_type_text(b) + ", expected u8");
      out.push_back(static_cast<uint8_t>(b.get<int64_t>()));
    }
    return out;
  });
}

// An open, checked regular file: FIFOs, devices and sockets are refused (a read could block a
// worker for ever or never end), and the file opened must be the one the scope allowed.
class OpenFile {
 public:
  OpenFile(const std::string& path, int flags, mode_t mode = 0) : path_(path) {
    // O_NONBLOCK keeps open() from waiting on a FIFO that has no peer, which would happen before
    // the type could be tested. O_NOFOLLOW makes the call fail if the last component has become a
    // link since the path was made canonical. O_CLOEXEC keeps the descriptor out of programs the
    // process starts.
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
    if (fd_ < 0) os_fail("open", path, errno);
    // The destructor does not run when a constructor throws, so each failure from here on must
    // close the descriptor itself. errno is passed by value and so is read before close() can
    // change it.
    if (::fstat(fd_, &st_) != 0) fail_closing("open", errno);
    // Opening a folder with O_RDONLY succeeds, so it has to be caught here; the error is the one
    // the system gives for writing to a folder.
    if (S_ISDIR(st_.st_mode)) fail_closing("open", EISDIR);
    if (!S_ISREG(st_.st_mode)) {
      close_now();
      throw CommandError("failed to open " + debug_quoted(path) + ": not a regular file");
    }
    if (!opened_as(fd_, st_, path)) {
      close_now();
      throw CommandError("forbidden path: " + path);
    }
    // Reads and writes of a regular file never block: back to ordinary blocking mode.
    int fl = ::fcntl(fd_, F_GETFL);
    // Only O_NONBLOCK is cleared. The other flags go back as they were, among them the O_APPEND
    // that append_in_place depends on.
    if (fl >= 0) ::fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK);
  }
  ~OpenFile() { close_now(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }
  // State at the moment of opening; it is not refreshed when the file grows or shrinks later.
  const struct stat& st() const { return st_; }
  // Hands the descriptor over: the caller must close it from now on, and the destructor finds -1
  // and does nothing.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  // May run twice, as the -1 left behind turns the second run into a no-op.
  void close_now() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  [[noreturn]] void fail_closing(const char* what, int err) {
    close_now();
    os_fail(what, path_, err);
  }
  std::string path_;
  int fd_ = -1;
  struct stat st_ {};
};

std::string read_all(const std::string& path) {
  OpenFile file(path, O_RDONLY);
  std::string out;
  // The size only sets the initial capacity. The loop reads until read() returns 0, so a file that
  // grows meanwhile, or one that reports size 0 yet has content, is still read to its end.
  out.reserve(static_cast<size_t>(file.st().st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t r = ::read(file.fd(), buf, sizeof buf);
    if (r < 0) {
      // A signal interrupted the call before any byte came: the same read is tried again.
      if (errno == EINTR) continue;
      os_fail("read", path, errno);
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

// An existing target that is not a regular file (a FIFO, a device, a folder) is never written.
void refuse_special_target(const std::string& path) {
  struct stat st {};
  // Nothing to refuse if the target cannot be examined, typically because it does not exist yet;
  // the write that follows reports any real obstacle.
  if (::stat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) os_fail("write", path, EISDIR);
  if (!S_ISREG(st.st_mode)) throw CommandError("failed to write " + debug_quoted(path) + ": not a regular file");
}

// write() may take less than it was given. With 10 bytes and a return of 4, `p` moves on by 4 and
// the next round offers the remaining 6. On an error the bytes already written stay in the file.
// Empty data makes no call at all.
void write_all_fd(int fd, std::string_view data, const std::string& path) {
  const char* p = data.data();
  size_t n = data.size();
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      os_fail("write", path, errno);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Appends in place: the analytics queue and the logs grow by small records many times, and
// copying the whole file each time would make every append cost the file's size.
void append_in_place(const std::string& path, std::string_view data, bool create, bool create_new,
                     std::optional<mode_t> mode) {
  struct stat st {};
  // Must be taken before the open below, which may create the file; it decides whether the mode
  // and the parent folder need care afterwards.
  bool exists = ::stat(path.c_str(), &st) == 0;
  int flags = O_WRONLY | O_APPEND;
  // `create_new` wins over `create`: O_EXCL makes the open fail if the name exists. With neither
  // flag, a missing file is an error.
  if (create_new) flags |= O_CREAT | O_EXCL;
  else if (create) flags |= O_CREAT;
  OpenFile file(path, flags, mode.value_or(0666));
  // The mode given to open() is reduced by the process's umask: under 022, 0666 would become 0644.
  // fchmod sets the requested bits exactly, and only on a file that was not there before.
  if (!exists && mode) ::fchmod(file.fd(), *mode);
  write_all_fd(file.fd(), data, path);
  if (::fsync(file.fd()) != 0) os_fail("fsync", path, errno);
  // fsync on the file does not cover its name, which is an entry of the parent folder, so a new
  // file needs this second flush.
  if (!exists) sync_parent_folder(path);
}

// Whole milliseconds, the rest cut off and not rounded: 1 s and 500999999 ns give 1500.0.
double millis(const struct timespec& ts) {
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec / 1000000);
}

void write_checked(Invocation& inv, const std::string& path, std::string_view data) {
  const Json* opts = options_of(inv);
  AtomicWriteOptions o;
  o.append = opt_flag(inv, opts, "append");
  // Unlike the other flags, this one is true when absent, so a plain write creates a missing file.
  o.create = option(inv, opts, [](const Json& j) { return read_opt_bool(j, "create"); }).value_or(true);
  o.create_new = opt_flag(inv, opts, "createNew");
  o.mode = opt_mode(inv, opts);
  // `path` has already been through checked(), as both callers take it from target().
  o.canonical_target = true;
  refuse_special_target(path);
  if (o.append) {
    // Outside the try below because append_in_place already reports its failures as CommandError.
    append_in_place(path, data, o.create, o.create_new, o.mode);
    return;
  }
  try {
    write_file_atomic(path, data, o);
  } catch (const std::system_error& e) {
    os_fail("write", path, e.code().value());
  }
}

// A handle of "open": reads go to the file itself; writes to a temporary sibling in the checked
// folder, committed at close.
class FileHandle : public Resource {
 public:
  // Takes ownership of `fd`; used for handles opened for reading.
  FileHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // `fd_` is only borrowed from the sibling here. Members are initialised in their order of
  // declaration, so `fd_` must stay declared before `staged_`: otherwise staged->fd() would be
  // called on a pointer already moved from.
  FileHandle(std::unique_ptr<StagedSibling> staged, std::string path, bool create_new)
      : fd_(staged->fd()), path_(std::move(path)), staged_(std::move(staged)), create_new_(create_new) {}
  // Does not commit: a handle opened for writing and dropped without close() leaves the target as
  // it was.
  ~FileHandle() override {
    if (!staged_ && fd_ >= 0) ::close(fd_);  // a staged sibling closes and removes itself
  }
  size_t write(const std::vector<uint8_t>& data) {
    // Keeps two writes to the same handle from interleaving, and a close from falling into the
    // middle of a write.
    std::lock_guard<std::mutex> l(mutex_);
    if (fd_ < 0) throw CommandError("resource is closed");
    write_all_fd(fd_, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), path_);
    return data.size();
  }
  void close() override {
    std::lock_guard<std::mutex> l(mutex_);
    // A second close does nothing.
    if (fd_ < 0) return;
    int fd = fd_;
    // Cleared before the commit, so that even after a failed one further writes answer "resource
    // is closed" and the commit is not tried again.
    fd_ = -1;
    if (!staged_) {
      ::close(fd);
      return;
    }
    auto staged = std::move(staged_);  // removed with its sibling if the commit fails
    on_checked("write", path_, path_, [&] { staged->commit(create_new_); });
  }

 private:
  std::mutex mutex_;
  int fd_;
  std::string path_;
  std::unique_ptr<StagedSibling> staged_;
  bool create_new_ = false;
};

// Walks through a text loaded whole when the reader was made, so later changes to the file do not
// show.
class LineReader : public Resource {
 public:
  LineReader(std::string path, std::string data) : path_(std::move(path)), data_(std::move(data)) {}
  // nullopt at the end.
  std::optional<std::string> next() {
    std::lock_guard<std::mutex> l(mutex_);
    // A final newline adds no empty line: "a\n" gives "a" and then the end, while "a\n\nb" gives
    // "a", "" and "b".
    if (pos_ >= data_.size()) return std::nullopt;
    size_t nl = data_.find('\n', pos_);
    size_t end = nl == std::string::npos ? data_.size() : nl;
    std::string line = data_.substr(pos_, end - pos_);
    // Moved on before the UTF-8 check below, so a bad line fails one call and the next call
    // continues with the line after it.
    pos_ = nl == std::string::npos ? data_.size() : nl + 1;
    // Takes one carriage return off, so files with CRLF endings give the same lines as those with
    // LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!is_valid_utf8(line)) throw CommandError("failed to read " + debug_quoted(path_) + ": stream did not contain valid UTF-8");
    return line;
  }

 private:
  std::mutex mutex_;
  std::string path_;
  std::string data_;
  size_t pos_ = 0;
};

uint32_t rid_arg(Invocation& inv) {
  uint64_t rid = inv.uinteger("rid");
  // Tested before the cast, which would otherwise turn 4294967296 into 0 and address another
  // resource.
  if (rid > UINT32_MAX) throw CommandError("resource id " + std::to_string(rid) + " is invalid");
  return static_cast<uint32_t>(rid);
}

Json open_file(Invocation& inv) {
  std::string path = target(inv);
  const Json* opts = options_of(inv);
  bool read = opt_flag(inv, opts, "read");
  bool write = opt_flag(inv, opts, "write");
  bool append = opt_flag(inv, opts, "append");
  bool truncate = opt_flag(inv, opts, "truncate");
  bool create = opt_flag(inv, opts, "create");
  bool create_new = opt_flag(inv, opts, "createNew");
  auto mode = opt_mode(inv, opts);
  bool writing = write || append;
  // With neither `write` nor `append`, the file is opened for reading, whatever `read` says.
  if (!writing && !read) read = true;

  if (!writing) {
    OpenFile file(path, O_RDONLY);
    return Json(resource_table(inv.app())->add(std::make_shared<FileHandle>(file.release(), path)));
  }
  refuse_special_target(path);
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && create_new) os_fail("open", path, EEXIST);
  if (!exists && !create && !create_new) os_fail("open", path, ENOENT);
  if (exists && S_ISDIR(st.st_mode)) os_fail("open", path, EISDIR);
  // Done before this call's own sibling is created, so the clean-up cannot meet it.
  remove_stale_siblings(path);
  std::unique_ptr<StagedSibling> staged;
  on_checked("open", path, inv.str("path"),
             [&] { staged = std::make_unique<StagedSibling>(path, read ? O_RDWR : O_WRONLY, mode.value_or(0666)); });
  // Fetched now because `staged` is moved into the handle on the next line and the handle does not
  // expose its descriptor.
  const int fd = staged->fd();
  auto handle = std::make_shared<FileHandle>(std::move(staged), path, create_new);  // owns the sibling now
  // The sibling will replace the file, so it takes over the present permission bits; the `mode`
  // option counts only for a new file.
  if (exists) {
    ::fchmod(fd, st.st_mode & 07777);
    // The sibling starts empty, so the present content is copied in unless it is to be truncated.
    // That leaves the position at the end, where appending needs it; otherwise it goes back to 0.
    // With "abcdef" in the file, writing "XY" gives "abcdefXY" with `append` and "XYcdef" without.
    if (!truncate) {
      std::string current = read_all(path);
      handle->write(std::vector<uint8_t>(current.begin(), current.end()));
      if (!append) ::lseek(fd, 0, SEEK_SET);
    }
  } else if (mode) {
    ::fchmod(fd, *mode);
  }
  return Json(resource_table(inv.app())->add(handle));
}

// Copies a regular file: the copy goes to a temporary sibling of the target, is flushed and then
// renamed over it, so a failed copy (a full disk, a source that vanishes) never leaves a partial
// file under the target's name. The copy keeps the source's permission bits.
void copy_regular_file(const std::string& from, const std::string& to) {
  // Opened first: the identity test and the permission bits below come from this descriptor, not
  // from a second look at the name.
  OpenFile source(from, O_RDONLY);
  refuse_special_target(to);
  struct stat target_st {};
  // Device and inode together identify a file, so this also catches two hard links to the same
  // one, which a comparison of the paths would miss.
  if (::stat(to.c_str(), &target_st) == 0 && target_st.st_dev == source.st().st_dev &&
      target_st.st_ino == source.st().st_ino)
    throw CommandError("failed to copy " + debug_quoted(from) + ": the target is the source itself");
  remove_stale_siblings(to);
  const std::string sibling = temporary_sibling(to);
  CopyIntoPlace how;
  // Only the last component is passed on: "/a/b.tmp" gives "b.tmp".
  how.sibling_name = sibling.substr(sibling.rfind('/') + 1);
  how.mode = source.st().st_mode & 07777;
  how.canonical_target = true;
  try {
    copy_into_place(source.fd(), to, how);
  } catch (const FolderChanged&) {
    throw CommandError("forbidden path: " + to);
  } catch (const CopyFailure& e) {
    // The step decides which path the error names: the source for a failed read, the target for
    // the rest.
    switch (e.step) {
      case CopyStep::Read: os_fail("read", from, e.code().value());
      case CopyStep::Folder:
      case CopyStep::Create: os_fail("copy to", to, e.code().value());
      default: os_fail("write", to, e.code().value());
    }
  }
}

// Binds command names to handlers. A handler that takes a path gets it through target() or
// checked() before it touches the disk, so a new command has to do the same.
class FsPlugin : public Plugin {
 public:
  std::string name() const override { return "fs"; }
  void register_commands(PluginCommands& c) override {
    resource_table(c.app());
    c.add_async("exists", [](Invocation& inv) {
      std::string path = target(inv);
      struct stat st {};
      // Any failure of stat() counts as false, a lack of permission included. A path outside the
      // scope is an error instead, raised by target().
      return Json(::stat(path.c_str(), &st) == 0);
    });
    c.add_async("mkdir", [](Invocation& inv) {
      std::string path = target(inv);
      const Json* opts = options_of(inv);
      bool recursive = opt_flag(inv, opts, "recursive");
      mode_t mode = opt_mode(inv, opts).value_or(0777);
      on_checked("create folder", path, inv.str("path"), [&] { make_folder_checked(path, mode, recursive); });
      return Json(nullptr);
    });
    c.add_async("open", open_file);
    c.add_async("write", [](Invocation& inv) {
      uint32_t rid = rid_arg(inv);
      auto data = read_bytes(inv, "data");
      auto handle = resource_table(inv.app())->get_as<FileHandle>(rid);
      if (!handle) throw CommandError("resource id " + std::to_string(rid) + " is invalid");
      return Json(handle->write(data));
    });
    c.add_async("read_dir", [](Invocation& inv) {
      std::string path = target(inv);
      std::vector<FolderEntry> found;
      on_checked("read folder", path, inv.str("path"), [&] { found = list_checked_folder(path); });
      std::vector<Json> entries;
      for (const FolderEntry& e : found) {
        Json entry = Json::object();
        // A file name may hold any bytes but JSON text must be UTF-8, so a name that is not valid
        // UTF-8 comes back altered.
        entry["name"] = lossy_utf8(e.name);
        entry["isDirectory"] = e.is_directory;
        entry["isFile"] = e.is_file;
        entry["isSymlink"] = e.is_symlink;
        entries.push_back(std::move(entry));
      }
      // Gives the listing a fixed order. The comparison is by bytes, so "Z" comes before "a".
      std::sort(entries.begin(), entries.end(),
                [](const Json& a, const Json& b) { return a["name"].get<std::string>() < b["name"].get<std::string>(); });
      return Json(entries);
    });
    // Raw channel: the body is the JSON arguments, the answer the file's bytes, streamed.
    c.add_raw("read_file", Mode::Async, [](Invocation& inv) {
      // Must come first, since target() reads the arguments that this call takes from the body.
      inv.args_from_body();
      std::string path = target(inv);
      OpenFile file(path, O_RDONLY);
      auto size = static_cast<uint64_t>(file.st().st_size);
      // The descriptor passes to the answer, so it stays open after `file` goes out of scope here.
      inv.answer_file(std::make_shared<FileBody>(file.release(), size));
      return Json(nullptr);
    });
    c.add_async("read_text_file", [](Invocation& inv) {
      std::string path = target(inv);
      std::string data = read_all(path);
      if (!is_valid_utf8(data)) throw CommandError("failed to read " + debug_quoted(path) + ": stream did not contain valid UTF-8");
      return Json(data);
    });
    c.add_async("read_text_file_lines", [](Invocation& inv) {
      std::string path = target(inv);
      std::string data = read_all(path);
      return Json(resource_table(inv.app())->add(std::make_shared<LineReader>(path, std::move(data))));
    });
    c.add_async("read_text_file_lines_next", [](Invocation& inv) {
      uint32_t rid = rid_arg(inv);
      auto table = resource_table(inv.app());
      auto reader = table->get_as<LineReader>(rid);
      if (!reader) throw CommandError("resource id " + std::to_string(rid) + " is invalid");
      auto line = reader->next();
      Json out = Json::object();
      out["line"] = line ? Json(*line) : Json(nullptr);
      out["done"] = !line.has_value();
      // The reader is dropped at the end without a separate close; asking again with this id fails
      // as invalid.
      if (!line) table->take(rid);
      return out;
    });
    c.add_async("remove", [](Invocation& inv) {
      std::string path = target(inv, true);
      bool recursive = opt_flag(inv, options_of(inv), "recursive");
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) os_fail("remove", path, errno);
      // The scope may allow a folder and yet deny something inside it, which a recursive removal
      // would delete too. Without `recursive` this test is skipped.
      if (S_ISDIR(st.st_mode) && recursive && inv.scope()->holds_denied(path))
        throw CommandError("forbidden path: " + inv.str("path"));
      on_checked("remove", path, inv.str("path"), [&] { remove_checked(path, recursive); });
      return Json(nullptr);
    });
    c.add_async("rename", [](Invocation& inv) {
      std::string from = checked(inv, raw_path(inv, "oldPath", "oldPathBaseDir"), true);
      std::string to = checked(inv, raw_path(inv, "newPath", "newPathBaseDir"), true);
      struct stat st {};
      if (::lstat(from.c_str(), &st) != 0) os_fail("rename", from, errno);
      // Moving a folder carries its whole content along, denied entries included, to a name where
      // the denial may no longer match. No flag is needed for that, so the test applies to every
      // folder.
      if (S_ISDIR(st.st_mode) && inv.scope()->holds_denied(from))
        throw CommandError("forbidden path: " + inv.str("oldPath"));
      on_checked("rename", from, inv.str("oldPath"), [&] { rename_checked(from, to); });
      return Json(nullptr);
    });
    c.add_async("copy_file", [](Invocation& inv) {
      std::string from = checked(inv, raw_path(inv, "fromPath", "fromPathBaseDir"), false);
      // Both ends must pass the scope, each with its own base folder option. The source is
      // resolved as a file to read, the target as a name to replace.
      std::string to = checked(inv, raw_path(inv, "toPath", "toPathBaseDir"), true);
      copy_regular_file(from, to);
      return Json(nullptr);
    });
    c.add_async("stat", [](Invocation& inv) {
      std::string path = target(inv);
      struct stat st {}, lst {};
      if (::stat(path.c_str(), &st) != 0) os_fail("stat", path, errno);
      bool is_link = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
      Json out = Json::object();
      out["isFile"] = S_ISREG(st.st_mode);
      out["isDirectory"] = S_ISDIR(st.st_mode);
      out["isSymlink"] = is_link;
      out["size"] = static_cast<uint64_t>(st.st_size);
      out["mtime"] = millis(st.st_mtim);
      out["atime"] = millis(st.st_atim);
      out["birthtime"] = nullptr;
      // True when no write bit is set for anyone: 0444 gives true, 0644 false. It does not tell
      // whether this process may write.
      out["readonly"] = (st.st_mode & 0222) == 0;
      // The full value, file type bits included.
      out["mode"] = static_cast<uint64_t>(st.st_mode);
      out["uid"] = static_cast<uint64_t>(st.st_uid);
      out["gid"] = static_cast<uint64_t>(st.st_gid);
      out["dev"] = static_cast<uint64_t>(st.st_dev);
      out["ino"] = static_cast<uint64_t>(st.st_ino);
      out["nlink"] = static_cast<uint64_t>(st.st_nlink);
      out["rdev"] = static_cast<uint64_t>(st.st_rdev);
      out["blksize"] = static_cast<uint64_t>(st.st_blksize);
      out["blocks"] = static_cast<uint64_t>(st.st_blocks);
      return out;
    });
    c.add_async("write_file", [](Invocation& inv) {
      std::string path = target(inv);
      auto data = read_bytes(inv, "data");
      // The view does not own the bytes; `data` has to outlive the call, as it does here.
      write_checked(inv, path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
      return Json(nullptr);
    });
    c.add_async("write_text_file", [](Invocation& inv) {
      std::string path = target(inv);
      std::string data = inv.str("data");
      write_checked(inv, path, data);
      return Json(nullptr);
    });
  }
};

}  // namespace

std::shared_ptr<Plugin> make_fs_plugin() { return std::make_shared<FsPlugin>(); }

}  // namespace vm::host
