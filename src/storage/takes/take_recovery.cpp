/*
 * Finds takes left as ".wav.part" files, judges each by its header and length, and on request puts
 * one in place or removes it. Listing and recovery share shape_of(), which feeds the first 56
 * bytes to take_part_shape(), so a part shown as completable is judged by the same rules when it
 * is recovered. The functions start from open_project_folder() and then reach files by name
 * through that folder's descriptor. Recovery repairs the sizes in the part itself, flushes it and
 * only then renames it.
 */
#include "storage/takes/take_recovery.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "storage/project/errors.hpp"
#include "storage/project/project_id.hpp"
#include "storage/takes/recordings.hpp"
#include "storage/takes/take_files.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/checked_folder.hpp"

namespace vm::storage {

namespace {

namespace fs = std::filesystem;

// The fixed layout of a take: 12 bytes of RIFF and WAVE, 24 of "fmt ", 12 of "fact" and 8 for the
// head of "data" make 56, where the samples start.
constexpr std::size_t kHeader = 56;
constexpr std::string_view kPartSuffix = ".wav.part";
// A placement is a few hundred bytes; anything much larger is not one of ours.
constexpr off_t kPlacementLimit = 64 * 1024;

[[noreturn]] void fail(const std::string& step, int err) { throw StorageError(step + ": " + os_error_text(err)); }

// Little-endian, as WAV stores its numbers, whatever the machine's own order: 80 BB 00 00 reads as
// 48000.
std::uint32_t u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
// Compares exactly four bytes without a terminator, hence the trailing space in "fmt ".
bool tag(const std::uint8_t* p, const char* t) { return std::memcmp(p, t, 4) == 0; }
bool placeholder(std::uint32_t v) { return v == 0 || v == 0xFFFFFFFFu; }

void require_take_id(const std::string& id) {
  if (!is_safe_path_component(id)) throw StorageError("invalid take_id: " + id_text(id));
}

// The project's recordings folder opened once, or none when the project never recorded.
std::unique_ptr<host::CheckedFolder> open_project_folder(const std::string& project_id) {
  fs::path dir = recordings_dir(project_id);
  struct stat st {};
  // A link or a plain file under the folder's name also gives none here, as lstat does not follow
  // links.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  std::error_code ec;
  fs::path canonical = fs::canonical(dir, ec);
  if (ec) return nullptr;
  // The folder is real, so a mismatch means its path resolves elsewhere; this throws, unlike a
  // missing folder.
  if (canonical != fs::canonical(recordings_root(), ec) / project_id) throw StorageError("not a recordings folder: " + dir.string());
  return std::make_unique<host::CheckedFolder>(canonical.string());
}

// A regular file of the folder, opened without following a link and without blocking (a FIFO
// planted under a part's name must not hold the caller); -1 when there is none.
int open_regular(const host::CheckedFolder& folder, const std::string& name, int flags) {
  int fd = ::openat(folder.fd(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // The type is read from the open descriptor, so it belongs to the very file that will be read or
  // written.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Closes its descriptor at the end of the scope and accepts -1 for none. It can be copied, and a
// copy would close the same number again, so it is built in place and not passed around.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Answers how many bytes were read, fewer than asked at the end of the file or on an error;
// callers compare the count. pread leaves the file position alone.
std::size_t read_at(int fd, std::uint8_t* out, std::size_t size, off_t at) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, out + got, size - got, at + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return got;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Sets bytes only when fstat succeeds, so callers start it at 0. A short read is passed on as n,
// which keeps the unset rest of the buffer from being looked at.
PartShape shape_of(int fd, std::uint64_t* bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  *bytes = static_cast<std::uint64_t>(st.st_size);
  std::uint8_t header[kHeader];
  std::size_t n = read_at(fd, header, kHeader, 0);
  return take_part_shape(header, n, *bytes);
}

// Every failure gives null instead of an error: a part stays listed, and recoverable, without its
// placement.
Json read_placement(const host::CheckedFolder& folder, const std::string& take_id) {
  Fd f{open_regular(folder, take_placement_name(take_id), O_RDONLY)};
  if (f.fd < 0) return nullptr;
  struct stat st {};
  // Checked before the string is allocated, so the file's size cannot ask for a large buffer.
  if (::fstat(f.fd, &st) != 0 || st.st_size > kPlacementLimit) return nullptr;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  if (read_at(f.fd, reinterpret_cast<std::uint8_t*>(text.data()), text.size(), 0) != text.size()) return nullptr;
  try {
    Json placement = parse_json_strict(text);
    return placement.is_object() ? placement : Json(nullptr);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

// The switch has no default, so a compiler can warn when a state is added; unreadable leaves it
// for the return at the end.
const char* part_state_name(PartState s) {
  switch (s) {
    case PartState::complete:
      return "complete";
    case PartState::completable:
      return "completable";
    case PartState::incomplete:
      return "incomplete";
    case PartState::unreadable:
      break;
  }
  return "unreadable";
}

// Judges without touching the file. One second at 48000 Hz is complete with a file size of 192056,
// 192000 in "data", 192048 in RIFF and 48000 in "fact".
PartShape take_part_shape(const std::uint8_t* h, std::size_t size, std::uint64_t file_size) {
  PartShape out;
  if (size < kHeader || file_size < kHeader) return out;
  const std::uint32_t rate = u32(h + 24);
  // Accepts one layout only: mono 32-bit float (format 3), 4 bytes per sample, chunks in this
  // order. The cap on the rate keeps rate * 4 within 32 bits.
  const bool take_format = tag(h, "RIFF") && tag(h + 8, "WAVE") && tag(h + 12, "fmt ") && u32(h + 16) == 16 &&
                           u16(h + 20) == 3 && u16(h + 22) == 1 && rate > 0 && rate <= 768000 &&
                           u32(h + 28) == std::uint64_t(rate) * 4 && u16(h + 32) == 4 && u16(h + 34) == 32 &&
                           tag(h + 36, "fact") && u32(h + 40) == 4 && tag(h + 48, "data");
  if (!take_format) return out;
  out.sample_rate = rate;
  const std::uint64_t payload = file_size - kHeader;
  const std::uint32_t data = u32(h + 52);
  // Widened to 64 bits because data + 48 could wrap around in 32.
  const bool sizes_agree = u32(h + 4) == std::uint64_t(data) + 48 && std::uint64_t(u32(h + 44)) * 4 == data;
  // The data size fits the file; if the RIFF or "fact" size does not, those two can be rebuilt. A
  // bare 56-byte header with data 0 also comes here, with no samples.
  if (data == payload && data % 4 == 0) {
    out.state = sizes_agree ? PartState::complete : PartState::completable;
    out.samples = data / 4;
  } else if (placeholder(data) && payload >= 4 && payload + 48 < 0xFFFFFFFFull) {
    // Rounds down to whole samples: a payload of 10 bytes gives 2. The upper bound above leaves
    // room for payload + 48 in the 32-bit RIFF size.
    out.state = PartState::completable;
    out.samples = payload / 4;
  } else if (data > payload && data % 4 == 0) {
    // The modulo test keeps 0xFFFFFFFF with under 4 bytes of payload out of this case, so it stays
    // unreadable. So does a data size smaller than the payload that is not a placeholder.
    out.state = PartState::incomplete;
    out.samples = data / 4;
  }
  return out;
}

Json TakePart::to_json() const {
  Json out = Json::object();
  const bool known = shape.state != PartState::unreadable;
  out["takeId"] = take_id;
  out["path"] = path;
  out["state"] = part_state_name(shape.state);
  out["bytes"] = bytes;
  out["sampleRate"] = known ? Json(shape.sample_rate) : Json(nullptr);
  out["samples"] = known ? Json(shape.samples) : Json(nullptr);
  out["placement"] = placement;
  return out;
}

std::vector<TakePart> list_take_parts(const std::string& project_id) {
  require_project_id(project_id);
  std::vector<TakePart> out;
  std::unique_ptr<host::CheckedFolder> folder = open_project_folder(project_id);
  if (!folder) return out;
  // A second descriptor for the listing, because fdopendir takes over the one it is given while
  // folder->fd() is still needed to open the entries.
  int listing = ::openat(folder->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) fail("readdir recordings", errno);
  DIR* d = ::fdopendir(listing);
  if (!d) {
    // Saved first, as close may change errno.
    int err = errno;
    ::close(listing);
    fail("readdir recordings", err);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno that was cleared
    // beforehand tells them apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno) fail("readdir recordings", errno);
      break;
    }
    std::string name = e->d_name;
    // "<=" also skips a file named just ".wav.part", which has no id. "a1.wav.part" has 11
    // characters, and removing the 9 of the suffix leaves "a1".
    if (name.size() <= kPartSuffix.size() || name.compare(name.size() - kPartSuffix.size(), kPartSuffix.size(), kPartSuffix) != 0)
      continue;
    std::string id = name.substr(0, name.size() - kPartSuffix.size());
    if (!is_safe_path_component(id)) continue;
    Fd f{open_regular(*folder, name, O_RDONLY)};
    // Links, FIFOs and files gone since readdir are passed over without failing the listing.
    if (f.fd < 0) continue;
    TakePart part;
    part.take_id = id;
    part.path = folder->path() + "/" + name;
    part.shape = shape_of(f.fd, &part.bytes);
    part.placement = read_placement(*folder, id);
    out.push_back(std::move(part));
  }
  // readdir gives no particular order.
  std::sort(out.begin(), out.end(), [](const TakePart& a, const TakePart& b) { return a.take_id < b.take_id; });
  return out;
}

std::string recover_take_part(const std::string& project_id, const std::string& take_id) {
  require_project_id(project_id);
  require_take_id(take_id);
  const std::string part = take_id + std::string(kPartSuffix);
  const std::string name = take_id + ".wav";
  std::unique_ptr<host::CheckedFolder> folder = open_project_folder(project_id);
  // Opened for writing too, as the sizes are repaired through this descriptor. A missing folder
  // gives -1 and so the same error as a missing part.
  Fd f{folder ? open_regular(*folder, part, O_RDWR) : -1};
  if (f.fd < 0) throw StorageError("prise introuvable : " + part);
  struct stat st {};
  // Any entry under the final name counts, even a link. Testing it here refuses the take before
  // the part is changed.
  if (::fstatat(folder->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    throw StorageError("une prise de ce nom existe déjà : " + name);
  std::uint64_t bytes = 0;
  PartShape shape = shape_of(f.fd, &bytes);
  if (shape.state == PartState::incomplete)
    throw StorageError("prise incomplète : il manque une partie de l'enregistrement (" + part + ")");
  if (shape.state == PartState::unreadable) throw StorageError("prise illisible : " + part);
  if (shape.state == PartState::completable) {
    // Fits in 32 bits, as take_part_shape() either read this size from a 32-bit field or bounded
    // the payload.
    const std::uint32_t data = static_cast<std::uint32_t>(shape.samples * 4);
    // Cuts off a trailing piece of a sample: a payload of 10 bytes becomes 8 and the file 64 bytes
    // long.
    if (::ftruncate(f.fd, static_cast<off_t>(kHeader + data)) != 0) fail("truncate take", errno);
    std::uint8_t sizes[4];
    // For 192000 bytes of data these are 192048 at 4, 48000 at 44 and 192000 at 52. The data size
    // goes last, so a process stopped between two writes leaves a part that is still completable.
    for (auto [at, value] : {std::pair<off_t, std::uint32_t>{4, data + 48}, {44, data / 4}, {52, data}}) {
      put_u32(sizes, value);
      if (::pwrite(f.fd, sizes, 4, at) != 4) fail("write take header", errno);
    }
  }
  if (::fsync(f.fd) != 0) fail("fsync take", errno);
  // Refuses to replace a file that appeared since the check above, where a plain rename would
  // overwrite it.
  if (::renameat2(folder->fd(), part.c_str(), folder->fd(), name.c_str(), RENAME_NOREPLACE) != 0) fail("rename take", errno);
  ::unlinkat(folder->fd(), take_placement_name(take_id).c_str(), 0);
  ::fsync(folder->fd());
  return folder->path() + "/" + name;
}

bool discard_take_part(const std::string& project_id, const std::string& take_id) {
  require_project_id(project_id);
  require_take_id(take_id);
  std::unique_ptr<host::CheckedFolder> folder = open_project_folder(project_id);
  if (!folder) return false;
  const std::string part = take_id + std::string(kPartSuffix);
  struct stat st {};
  // Something other than a regular file under the part's name is left alone and counts as absent.
  bool present = ::fstatat(folder->fd(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  if (present && ::unlinkat(folder->fd(), part.c_str(), 0) != 0 && errno != ENOENT) fail("delete take part", errno);
  ::unlinkat(folder->fd(), take_placement_name(take_id).c_str(), 0);
  // The placement is removed even when no part was there, so one left alone does not stay behind.
  // The answer speaks only of the part.
  return present;
}

}  // namespace vm::storage
