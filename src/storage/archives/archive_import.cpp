// Archive import: every entry lands directly inside the destination, stems or recordings folder
// under the last component of its name; a failed run removes what it created.
#include <dirent.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "storage/stems/stems_dir.hpp"
#include "storage/archives/archive_io.hpp"
#include "storage/project/fs_util.hpp"
#include "storage/archives/project_archive.hpp"
#include "storage/takes/recordings.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::archives {

namespace fs = std::filesystem;
using storage::StorageError;
using storage::io_error_text;
using storage::lossy_path;
using storage::create_dirs;
using storage::available_bytes;
using storage::device_of;
using storage::recordings_root;
using storage::recordings_dir;

using namespace archive_io;

// Accepts a path that does not exist, since the caller creates it afterwards. The link itself is
// examined, so a dangling symbolic link counts as existing and then fails in opendir instead of
// passing as a free name.
void ensure_empty_dest_dir(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return;
  DIR* d = ::opendir(path.c_str());
  if (!d) throw StorageError(os_error_text(errno));
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  for (;;) {
    // readdir returns null both at the end and on failure; clearing errno before the call is what
    // tells the two apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno) throw StorageError(os_error_text(errno));
      return;
    }
    std::string name = e->d_name;
    if (name != "." && name != "..") throw StorageError("Le dossier de destination n'est pas vide : " + path);
  }
}

namespace {

// The last component of an entry name: split at "/", drop empty and "." parts; none when nothing
// remains or the last part is "..". A backslash is an ordinary character.
std::optional<std::string> last_component(const std::string& name) {
  // Splitting "a/./b/" keeps "a" and "b" and yields "b", while "a/.." yields none. The loop also
  // visits the position just past the last character, so an empty tail after a final slash is
  // handled as a part and dropped.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  return parts.back();
}

std::string zip_error_text(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

// Closes the archive when import_into returns or throws. zip_discard drops the handle without
// writing anything back, which suits an archive opened read-only.
struct ZipArchive {
  zip_t* za = nullptr;
  ~ZipArchive() {
    if (za) zip_discard(za);
  }
};

// Closes one open entry. Its users hold it in a narrower scope than the archive handle, so the
// entry goes first and the zip_t it reads from is still alive.
struct ZipFile {
  zip_file_t* zf = nullptr;
  ~ZipFile() {
    if (zf) zip_fclose(zf);
  }
};

// What this run made, removed again when the run fails.
class CreatedPaths {
 public:
  void folder(const fs::path& p) { folders_.push_back(p); }
  void file(const fs::path& p) { files_.push_back(p); }
  // Files go before folders because rmdir removes nothing but empty directories. Results are
  // ignored, so a folder that still holds something else stays and the original error remains the
  // one reported.
  void undo() {
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) ::unlink(it->c_str());
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) ::rmdir(it->c_str());
  }

 private:
  std::vector<fs::path> folders_;
  std::vector<fs::path> files_;
};

enum class EntryClass { Manifest, Stem, Recording, Root };

// Matching is case-sensitive and needs the slash: "stems/kick.wav" is a Stem, but a bare "stems"
// or "sub/manifest.json" is Root. import_into cuts these same prefixes off by length, so both
// places must change together.
EntryClass classify(const std::string& name) {
  if (name == "manifest.json") return EntryClass::Manifest;
  if (name.rfind("stems/", 0) == 0) return EntryClass::Stem;
  if (name.rfind("recordings/", 0) == 0) return EntryClass::Recording;
  return EntryClass::Root;
}

// The two folder names are reduced to flags: a declared name allows entries of that class, but its
// text is not used to place files.
struct Manifest {
  uint64_t version;
  std::string project_filename;
  std::optional<std::string> video_filename;
  bool stems = false;
  bool recordings = false;
};

// Derived from the limit so that message and check agree: 64 << 20 bytes shifted back by 20 gives
// "64 Mio".
const std::string kDocumentBoundText = std::to_string(kMaxArchivedDocumentBytes >> 20) + " Mio";

// The size an entry declares in the central directory (0 when it declares none).
uint64_t declared_size(zip_t* za, zip_uint64_t index) {
  zip_stat_t zs;
  zip_stat_init(&zs);
  if (zip_stat_index(za, index, 0, &zs) != 0) throw StorageError(zip_error_text(za));
  // The size field has meaning only when libzip sets its valid bit.
  return (zs.valid & ZIP_STAT_SIZE) ? zs.size : 0;
}

// An entry that yields more or fewer bytes than it declares.
struct EntrySizeError : StorageError {
  using StorageError::StorageError;
};

// Reads one open entry exactly up to its declared size: the sizes were trusted for the free
// space, so an entry that inflates beyond its declaration is stopped there, and one that ends
// short of it is as inconsistent. The end of the entry is still read, so the reader's CRC check
// runs.
class DeclaredSizeReader {
 public:
  // Borrows the entry handle without owning it, so the caller's ZipFile must outlive the reader.
  DeclaredSizeReader(zip_file_t* zf, const std::string& name, uint64_t declared)
      : zf_(zf), name_(name), declared_(declared), left_(declared) {}

  // Returns 0 only once the declared bytes are delivered and the entry has really ended. With 10
  // declared and a buffer of 8, calls yield 8, then 2, then probe for the end. A zero n before
  // that point would be taken for a short entry, so callers pass a non-empty buffer.
  size_t read(char* buf, size_t n) {
    if (left_ == 0) {
      // One byte is enough to detect excess data, and it never reaches the caller's buffer. An
      // entry declaring 0 comes here on its first read.
      char probe;
      if (fread(&probe, 1) > 0)
        throw EntrySizeError("Archive incohérente : l’entrée " + name_ + " dépasse sa taille déclarée (" +
                           std::to_string(declared_) + " octets)");
      return 0;
    }
    // Capping the request at left_ keeps the subtraction below from wrapping.
    size_t got = fread(buf, static_cast<size_t>(std::min<uint64_t>(n, left_)));
    if (got == 0)
      throw EntrySizeError("Archive incohérente : l’entrée " + name_ + " est plus courte que sa taille déclarée (" +
                         std::to_string(declared_) + " octets)");
    left_ -= got;
    return got;
  }

 private:
  size_t fread(char* buf, size_t n) {
    zip_int64_t r = zip_fread(zf_, buf, n);
    // Tested while still signed: a negative result cast to size_t would look like a huge read.
    if (r < 0) throw StorageError(zip_file_strerror(zf_));
    return static_cast<size_t>(r);
  }
  zip_file_t* zf_;
  std::string name_;
  uint64_t declared_, left_;
};

// Finds the manifest by name, so its position in the archive does not matter. Any syntax, type or
// size problem comes out as a StorageError.
Manifest read_manifest(zip_t* za) {
  zip_int64_t index = zip_name_locate(za, "manifest.json", 0);
  if (index < 0) throw StorageError("Archive invalide : manifest manquant");
  uint64_t size = declared_size(za, static_cast<zip_uint64_t>(index));
  // Checked before the entry is opened. As the reader stops at the declared size, this also bounds
  // how large text can grow.
  if (size > kMaxArchivedDocumentBytes)
    throw StorageError("Manifest illisible : le manifest dépasse " + kDocumentBoundText);
  ZipFile f;
  f.zf = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
  if (!f.zf) throw StorageError("Archive invalide : manifest manquant");
  std::string text;
  try {
    DeclaredSizeReader reader(f.zf, "manifest.json", size);
    char buf[8192];
    while (size_t n = reader.read(buf, sizeof buf)) text.append(buf, n);
  } catch (const EntrySizeError& e) {
    throw StorageError(std::string("Manifest illisible : ") + e.what());
  }
  if (!is_valid_utf8(text)) throw StorageError("stream did not contain valid UTF-8");
  try {
    Json v = parse_json_strict(text);
    if (!v.is_object()) throw JsonError("invalid type: " + json_type_text(v) + ", expected struct ArchiveManifest");
    Manifest m;
    m.version = read_uint(v, "version");
    // Separates a malformed number from an unsupported one: 4294967296 fails here as invalid,
    // while 3 passes and is refused by import_into against kArchiveVersion.
    if (m.version > 0xFFFFFFFFull) throw JsonError("invalid value: integer `" + std::to_string(m.version) + "`, expected u32");
    m.project_filename = read_string(v, "projectFilename");
    m.video_filename = read_opt_string(v, "videoFilename");
    m.stems = read_opt_string(v, "stemsDirName").has_value();
    m.recordings = read_opt_string(v, "recordingsDirName").has_value();
    return m;
  } catch (const JsonError& e) {
    throw StorageError(std::string("Manifest illisible : ") + e.what());
  }
}

// Result of the directory scan, kept so that extraction works with the very sizes and classes that
// the limits and the free-space check used.
struct EntryInfo {
  // Entries are reopened by index, because name has been through a lossy conversion and may no
  // longer match the stored one.
  zip_uint64_t index;
  std::string name;
  uint64_t size;
  EntryClass cls;
};

// Copies one entry into `target`, creating (or truncating) the file.
void extract_entry(zip_t* za, const EntryInfo& e, const fs::path& target, CreatedPaths& created,
                   host::EventBus& events, uint64_t base, uint64_t total, const std::string& create_prefix,
                   const std::string& write_prefix, const std::string& flush_prefix) {
  ZipFile f;
  f.zf = zip_fopen_index(za, e.index, 0);
  // Opening the entry before the target means an unreadable entry neither creates nor truncates a
  // file.
  if (!f.zf) throw StorageError(zip_error_text(za));
  // Must be asked before open, since O_CREAT hides the difference. A file that was already there
  // is not recorded, so undo leaves it in place; a second entry with the same last component
  // truncates the first one's file, which is already recorded.
  bool existed = path_exists(target);
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) throw StorageError(create_prefix + os_error_text(errno));
  // Recorded before any data is copied, so a half-written file is removed too.
  if (!existed) created.file(target);
  try {
    DeclaredSizeReader reader(f.zf, e.name, e.size);
    copy_with_progress([&](char* buf, size_t n) { return reader.read(buf, n); },
                       [&](const char* p, size_t n) { write_all(out.get(), p, n); }, events, "import", "extract",
                       base, total);
  } catch (const std::exception& ex) {
    // Read errors pass through the copy as well, so a size mismatch or a damaged entry also
    // carries the write prefix.
    throw StorageError(write_prefix + io_error_text(ex));
  }
  try {
    // Closing explicitly lets a failed sync or close fail the import; the destructor of Fd would
    // drop that error.
    out.close_synced();
  } catch (const std::exception& ex) {
    throw StorageError(flush_prefix + io_error_text(ex));
  }
}

// Works in stages: check the paths, create the destination, read the manifest, scan the directory,
// check free space, prepare the media folders, then extract. Whatever it makes is registered in
// created right after creation, because any later stage may throw and the caller undoes from that
// record.
ExtractedArchive import_into(const ImportArchiveArgs& args, host::EventBus& events, CreatedPaths& created) {
  struct stat st {};
  if (::stat(args.archive_path.c_str(), &st) != 0) throw StorageError("Archive introuvable : " + args.archive_path);
  // Has to precede create_dirs and extraction, so that extracted root files do not mix with files
  // already there.
  ensure_empty_dest_dir(args.dest_dir);
  fs::path dest(args.dest_dir);
  // Noted before the folder is created, so that undo leaves a destination that was already there,
  // though empty.
  bool dest_existed = path_exists(args.dest_dir);
  with_prefix("", [&] { create_dirs(dest); });
  if (!dest_existed) created.folder(dest);

  ZipArchive archive;
  int err = 0;
  archive.za = zip_open(args.archive_path.c_str(), ZIP_RDONLY, &err);
  if (!archive.za) {
    zip_error_t ze;
    // A failed zip_open leaves no archive to ask for a message, only a code. The text is copied
    // into a string before zip_error_fini releases the buffer it came from.
    zip_error_init_with_code(&ze, err);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw StorageError(text);
  }
  zip_t* za = archive.za;
  Manifest manifest = read_manifest(za);
  // Older versions pass: with a maximum of 2, versions 0 to 2 are accepted and 3 is refused.
  if (manifest.version > kArchiveVersion)
    throw StorageError("Format d'archive non supporté (version " + std::to_string(manifest.version) + ", max " +
                       std::to_string(kArchiveVersion) + ")");

  std::vector<EntryInfo> entries;
  uint64_t total = 0, root_bytes = 0, media_bytes = 0;
  zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t zs;
    zip_stat_init(&zs);
    // In strict mode libzip follows the ZIP rules for names: those not marked as UTF-8 are
    // converted from CP437 instead of having their encoding guessed.
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT, &zs) != 0)
      throw StorageError(zip_error_text(za));
    std::string name = lossy_utf8(zs.name ? zs.name : "");
    uint64_t size = (zs.valid & ZIP_STAT_SIZE) ? zs.size : 0;
    EntryClass cls = classify(name);
    // Uses the same full-name match as the extraction below, so the limit covers the entry that
    // becomes the project file. Other root entries, such as the video, may be larger.
    if (cls == EntryClass::Root && name == manifest.project_filename && size > kMaxArchivedDocumentBytes)
      throw StorageError("Le fichier projet de l’archive dépasse " + kDocumentBoundText + " : " + name);
    // The manifest is never extracted, so counting it would keep the progress from reaching the
    // total.
    if (cls != EntryClass::Manifest) {
      // Tested by subtraction because the sum itself could wrap: with total at UINT64_MAX - 10, a
      // size of 11 is refused. The two partial sums never exceed total, so they need no test of
      // their own.
      if (size > UINT64_MAX - total)
        throw StorageError("Archive incohérente : la somme des tailles déclarées est impossible");
      total += size;
      (cls == EntryClass::Root ? root_bytes : media_bytes) += size;
    }
    entries.push_back({static_cast<zip_uint64_t>(i), name, size, cls});
  }

  // The declared sizes must fit before anything is written (per volume: the destination folder,
  // and the data folder that holds stems and recordings).
  fs::path data_dir = fs::path(recordings_root()).parent_path();
  auto dest_dev = device_of(dest), data_dev = device_of(data_dir);
  // Keyed by device, so that folders sharing a volume have their needs added: 300 root bytes and
  // 200 media bytes on one device require 500, on two devices 300 and 200.
  std::map<dev_t, std::pair<uint64_t, fs::path>> needed;
  if (dest_dev) needed[*dest_dev] = {root_bytes, dest};
  if (data_dev) {
    auto& slot = needed[*data_dev];
    // An empty path means the destination is not on this device, so the data folder becomes the
    // place to measure.
    if (slot.second.empty()) slot.second = data_dir;
    slot.first += media_bytes;
  }
  for (auto& [dev, need] : needed) {
    auto free = available_bytes(need.second);
    // When the free space cannot be determined the import goes on, and a full disk then shows up
    // as a write error.
    if (free && *free < need.first) throw StorageError("Espace disque insuffisant pour importer l’archive.");
  }

  ExtractedArchive result;
  std::optional<fs::path> stems_folder, recordings_folder;
  if (manifest.stems) {
    // Asked before the stems::stems_dir call, so the answer describes the folder as it was before
    // that call.
    bool existed = path_exists(host::app_paths().data + "/media/stems/" + args.project_id);
    stems_folder = stems::stems_dir(args.project_id);
    if (!existed) created.folder(*stems_folder);
    result.stems_dir = lossy_path(*stems_folder);
  }
  if (manifest.recordings) {
    recordings_folder = recordings_dir(args.project_id);
    bool existed = path_exists(*recordings_folder);
    with_prefix("create recordings dir: ", [&] { create_dirs(*recordings_folder); });
    if (!existed) created.folder(*recordings_folder);
    result.recordings_dir = lossy_path(*recordings_folder);
  }

  // Sent outright because the copy loop reports only after 120 ms; a small archive might otherwise
  // show no start.
  emit_progress(events, "import", "extract", 0, total);
  // Sum of the sizes of finished entries. With entries of 100 and 50 bytes, the second reports
  // from 100 upwards.
  uint64_t base = 0;
  std::optional<fs::path> project_file, video_file;
  for (const EntryInfo& e : entries) {
    switch (e.cls) {
      // Continues the outer loop, so base does not advance, in line with total leaving the
      // manifest out.
      case EntryClass::Manifest: continue;
      case EntryClass::Stem: {
        if (!stems_folder) throw StorageError("Archive contient des stems mais manifest n'en déclare pas");
        // 6 is the length of "stems/". "stems/a/kick.wav" becomes "a/kick.wav" and lands as
        // "kick.wav"; inner folders are flattened.
        auto leaf = last_component(e.name.substr(6));
        if (!leaf) throw StorageError("Nom d'entrée stem invalide : " + e.name);
        extract_entry(za, e, *stems_folder / *leaf, created, events, base, total, "create stem: ", "write stem: ",
                      "flush stem: ");
        break;
      }
      case EntryClass::Recording: {
        if (!recordings_folder)
          throw StorageError("Archive contient des enregistrements mais manifest n'en déclare pas");
        // 11 is the length of "recordings/".
        auto leaf = last_component(e.name.substr(11));
        if (!leaf) throw StorageError("Nom d'entrée enregistrement invalide : " + e.name);
        extract_entry(za, e, *recordings_folder / *leaf, created, events, base, total, "create recording: ",
                      "write recording: ", "flush recording: ");
        break;
      }
      case EntryClass::Root: {
        auto leaf = last_component(e.name);
        if (!leaf) throw StorageError("Nom d'entrée invalide : " + e.name);
        fs::path target = dest / *leaf;
        extract_entry(za, e, target, created, events, base, total, "", "", "");
        // Compares the full entry name, not the leaf, with the manifest. If both manifest names
        // are equal, the entry counts as the project file.
        if (e.name == manifest.project_filename) project_file = target;
        else if (manifest.video_filename && e.name == *manifest.video_filename) video_file = target;
        break;
      }
    }
    // The reader has enforced the declared size, so this equals the bytes actually copied.
    base += e.size;
  }
  // A missing project file fails the run even though extraction has finished, and undo then clears
  // the result. A missing video merely leaves video_path empty.
  if (!project_file) throw StorageError("Le fichier projet référencé par le manifest est absent de l'archive");
  emit_progress(events, "import", "done", total, total);
  result.project_path = lossy_path(*project_file);
  if (video_file) result.video_path = lossy_path(*video_file);
  return result;
}

}  // namespace

// By the time the handler runs, import_into has unwound and its descriptors and archive handle are
// closed, so undo works on closed files.
ExtractedArchive import_project_archive(const ImportArchiveArgs& args, host::EventBus& events) {
  CreatedPaths created;
  try {
    return import_into(args, events, created);
  } catch (const std::exception& e) {
    created.undo();
    // The bare rethrow keeps the original exception object; other standard exceptions are
    // converted, so callers see one error type.
    if (dynamic_cast<const StorageError*>(&e)) throw;
    throw StorageError(io_error_text(e));
  }
}

}  // namespace vm::archives

