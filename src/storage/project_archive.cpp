/*
 * Packs a project into one ZIP and unpacks such a ZIP again. Export checks its inputs, lists the
 * stems and recordings, writes the manifest and then the files into a ".part" file, and renames
 * that over the destination once it is complete. Import reads the manifest, lists the entries,
 * checks the free space and only then extracts, noting what it creates in CreatedPaths so that a
 * failed run can remove it. Both directions move file bytes through copy_with_progress, with a
 * running base so that progress counts over the whole archive. Import failures become
 * StorageError; export also lets ZipWriteError through.
 */
#include "storage/project_archive.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "stems/stems_dir.hpp"
#include "storage/errors.hpp"
#include "storage/fs_util.hpp"
#include "storage/recordings.hpp"
#include "storage/zip_writer.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/atomic_file.hpp"
#include "velmaris/host/paths.hpp"

namespace vm::storage {

namespace {

constexpr size_t kChunk = 64 * 1024;

// Owns one descriptor and closes it when it goes out of scope. A negative value means none is
// held, so a failed open can be wrapped first and tested after.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Syncs and closes; errors are thrown.
  void close_synced() {
    // The member is cleared first, so the destructor does not close the number again when this
    // throws. close runs even after a failed fsync, and the fsync error is the one reported when
    // both fail. The caller must hold an open descriptor.
    int fd = fd_;
    fd_ = -1;
    int sync_err = ::fsync(fd) == 0 ? 0 : errno;
    int close_err = ::close(fd) == 0 ? 0 : errno;
    if (sync_err || close_err) throw_errno(sync_err ? sync_err : close_err);
  }

 private:
  int fd_;
};

// Answers 0 at the end of the file, which is what ends copy_with_progress; a read cut short by a
// signal is tried again.
size_t read_some(int fd, char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) throw_errno(errno);
  }
}

// write may take fewer bytes than asked: if it accepts 40000 of 65536, the loop sends the
// remaining 25536 from where it stopped.
void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

bool path_exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

uint64_t size_of(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) throw_errno(errno);
  return static_cast<uint64_t>(st.st_size);
}

// The last component as UTF-8 text, or nullopt (none, or not valid UTF-8).
std::optional<std::string> utf8_file_name(const std::string& path) {
  std::string name = fs::path(path).filename().native();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

struct PackedFile {
  std::string path;
  std::string name;  // lossy UTF-8
  uint64_t size;
};

// Regular files lying directly in `dir` (links and subfolders skipped), in listing order.
std::vector<PackedFile> list_packed(const std::string& dir, const char* readdir_error, const char* stat_error) {
  std::vector<PackedFile> out;
  // A folder that does not exist gives an empty list, so a project without stems or recordings can
  // still be exported.
  if (!path_exists(dir)) return out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) throw StorageError(std::string(readdir_error) + os_error_text(errno));
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  for (;;) {
    // readdir answers null both at the end and on failure; clearing errno first is what tells the
    // two apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno) throw StorageError("readdir entry: " + os_error_text(errno));
      break;
    }
    std::string raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    std::string path = dir + "/" + raw;
    struct stat st {};
    // lstat describes the link itself, so a symbolic link fails the regular-file test below
    // instead of being followed to a file elsewhere.
    if (::lstat(path.c_str(), &st) != 0) continue;  // type unreadable: skipped
    if (!S_ISREG(st.st_mode)) continue;
    uint64_t size;
    try {
      size = size_of(path);
    } catch (const std::exception& ex) {
      throw StorageError(std::string(stat_error) + io_error_text(ex));
    }
    out.push_back({path, lossy_utf8(raw), size});
  }
  return out;
}

uint64_t copy_file_into_zip(const std::string& path, ZipWriter& zip, host::EventBus& events, const char* phase,
                            uint64_t base, uint64_t total) {
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw_errno(errno);
  return copy_with_progress([&](char* buf, size_t n) { return read_some(in.get(), buf, n); },
                            [&](const char* p, size_t n) { zip.write(p, n); }, events, "export", phase, base, total);
}

// Runs `f`, turning any failure into StorageError(prefix + its text).
template <class F>
auto with_prefix(const char* prefix, F f) -> decltype(f()) {
  // The result of f passes through. io_error_text gives what() for a StorageError, so nested
  // prefixes add up in front of the innermost text.
  try {
    return f();
  } catch (const std::exception& e) {
    throw StorageError(std::string(prefix) + io_error_text(e));
  }
}

Json null_or(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

void emit_progress(host::EventBus& events, const char* op, const char* phase, uint64_t current, uint64_t total) {
  Json payload = Json::object();
  payload["op"] = op;
  payload["phase"] = phase;
  payload["currentBytes"] = current;
  payload["totalBytes"] = total;
  try {
    events.emit(kArchiveProgressEvent, std::move(payload));
  } catch (...) {
    // A progress report that cannot be sent is not a failure of the archive.
  }
}

uint64_t copy_with_progress(const std::function<size_t(char*, size_t)>& read,
                            const std::function<void(const char*, size_t)>& write, host::EventBus& events,
                            const char* op, const char* phase, uint64_t base, uint64_t total) {
  using Clock = std::chrono::steady_clock;
  auto buf = std::make_unique<char[]>(kChunk);
  // The clock starts now, so a copy finished in under 120 ms sends no event of its own; callers
  // emit one before the copying starts.
  auto last = Clock::now();
  uint64_t copied = 0;
  for (;;) {
    size_t n = read(buf.get(), kChunk);
    if (n == 0) return copied;
    write(buf.get(), n);
    copied += n;
    auto now = Clock::now();
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count() >= 120) {
      // base is what earlier files already took: with a base of 1000 and one full chunk of 65536
      // copied, the event says 66536.
      emit_progress(events, op, phase, base + copied, total);
      last = now;
    }
  }
}

// --- export ------------------------------------------------------------------------------------

void export_project_archive(const ExportArchiveArgs& args, host::EventBus& events) {
  if (!path_exists(args.project_path)) throw StorageError("Fichier de projet introuvable : " + args.project_path);
  auto project_name = utf8_file_name(args.project_path);
  if (!project_name) throw StorageError("Nom de fichier projet invalide");

  bool with_video = args.video_path && !args.video_path->empty();
  std::string video_name;
  uint64_t video_size = 0;
  if (with_video) {
    if (!path_exists(*args.video_path)) throw StorageError("Fichier vidéo introuvable : " + *args.video_path);
    auto name = utf8_file_name(*args.video_path);
    if (!name) throw StorageError("Nom de fichier vidéo invalide");
    video_name = *name;
    video_size = with_prefix("", [&] { return size_of(*args.video_path); });
  }
  uint64_t project_size = with_prefix("", [&] { return size_of(args.project_path); });

  std::vector<PackedFile> stems = list_packed(stems::stems_dir(args.project_id), "readdir stems: ", "stat stem: ");
  std::vector<PackedFile> recordings =
      list_packed(recordings_dir(args.project_id), "readdir recordings: ", "stat recording: ");

  uint64_t stems_total = 0, recordings_total = 0;
  for (auto& f : stems) stems_total += f.size;
  for (auto& f : recordings) recordings_total += f.size;
  // With a project of 10 bytes, a video of 100, stems of 30 and 20 and recordings of 40, the total
  // is 200; the video then starts at 10, the stems at 110 and 140, the recordings at 160. The
  // manifest is not counted.
  uint64_t total = project_size + video_size + stems_total + recordings_total;

  Json manifest = Json::object();
  manifest["version"] = kArchiveVersion;
  manifest["projectFilename"] = *project_name;
  manifest["videoFilename"] = with_video ? Json(video_name) : Json(nullptr);
  // An empty list is declared as null, and no entry is then written under that folder. Import
  // depends on the match: it refuses stem or recording entries that the manifest does not declare.
  manifest["stemsDirName"] = stems.empty() ? Json(nullptr) : Json("stems");
  manifest["recordingsDirName"] = recordings.empty() ? Json(nullptr) : Json("recordings");
  std::string manifest_text = manifest.dump(2);

  fs::path archive(args.archive_path);
  // Kept in the destination's own folder so that the final rename stays on one file system:
  // "film.zip" is written as "film.zip.part".
  fs::path part = archive.parent_path() / (archive.filename().native() + ".part");
  if (!part.parent_path().empty()) with_prefix("", [&] { create_dirs(part.parent_path()); });

  try {
    Fd out(::open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.get() < 0) throw_errno(errno);
    ZipWriter zip(out.get());
    zip.start_entry("manifest.json", ZipWriter::Method::Deflate, false);
    zip.write(manifest_text.data(), manifest_text.size());

    emit_progress(events, "export", "project", 0, total);
    zip.start_entry(*project_name, ZipWriter::Method::Deflate, false);
    copy_file_into_zip(args.project_path, zip, events, "project", 0, total);

    if (with_video) {
      emit_progress(events, "export", "video", project_size, total);
      // Stored copies the bytes without compressing them, as for stems and recordings below; only
      // the manifest and the project file are deflated.
      zip.start_entry(video_name, ZipWriter::Method::Stored, true);
      copy_file_into_zip(*args.video_path, zip, events, "video", project_size, total);
    }
    uint64_t base = project_size + video_size;
    if (!stems.empty()) {
      emit_progress(events, "export", "stems", base, total);
      for (const PackedFile& f : stems) {
        with_prefix("zip stem header: ", [&] { zip.start_entry("stems/" + f.name, ZipWriter::Method::Stored, true); });
        Fd in(::open(f.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0) throw StorageError("open stem: " + os_error_text(errno));
        with_prefix("zip stem body: ", [&] {
          return copy_with_progress([&](char* b, size_t n) { return read_some(in.get(), b, n); },
                                    [&](const char* p, size_t n) { zip.write(p, n); }, events, "export", "stems",
                                    base, total);
        });
        // Advances by the size found while listing, the one summed into the total, so the next
        // file's events start where this one's share ends.
        base += f.size;
      }
    }
    base = project_size + video_size + stems_total;
    if (!recordings.empty()) {
      emit_progress(events, "export", "recordings", base, total);
      for (const PackedFile& f : recordings) {
        with_prefix("zip recording header: ",
                    [&] { zip.start_entry("recordings/" + f.name, ZipWriter::Method::Stored, true); });
        Fd in(::open(f.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0) throw StorageError("open recording: " + os_error_text(errno));
        with_prefix("zip recording body: ", [&] {
          return copy_with_progress([&](char* b, size_t n) { return read_some(in.get(), b, n); },
                                    [&](const char* p, size_t n) { zip.write(p, n); }, events, "export",
                                    "recordings", base, total);
        });
        base += f.size;
      }
    }
    // The order matters: finish lets the writer complete the archive, then the sync puts its bytes
    // on disk before the rename can replace the old archive.
    zip.finish();
    out.close_synced();
    emit_progress(events, "export", "done", total, total);
  } catch (const std::exception& e) {
    ::unlink(part.c_str());
    // These two already carry a finished text. Anything else, such as the system_error from
    // throw_errno, is turned into one.
    if (dynamic_cast<const StorageError*>(&e) || dynamic_cast<const ZipWriteError*>(&e)) throw;
    throw StorageError(io_error_text(e));
  }
  // Renamed over the old archive: the destination always holds a complete archive.
  if (::rename(part.c_str(), archive.c_str()) != 0) throw StorageError(os_error_text(errno));
  host::sync_parent_folder(archive.string());
}

// --- import ------------------------------------------------------------------------------------

void ensure_empty_dest_dir(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and opendir then
  // fails on it, as it does on a plain file. A path that does not exist is accepted: import_into
  // creates it.
  if (!fs::exists(fs::symlink_status(path, ec))) return;
  DIR* d = ::opendir(path.c_str());
  if (!d) throw StorageError(os_error_text(errno));
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  for (;;) {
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
  std::vector<std::string> parts;
  size_t start = 0;
  // With no further "/", slash is set to the end and start moves past it, which ends the loop.
  // "a/./b/" gives "b" and "../../x" gives "x", while "a/.." and an empty name give none.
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

struct ZipArchive {
  zip_t* za = nullptr;
  ~ZipArchive() {
    if (za) zip_discard(za);
  }
};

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
  // Files go before folders because rmdir removes only an empty folder; one that still holds
  // something this run did not record stays. Results are ignored, so the error that caused the
  // undo is the one reported.
  void undo() {
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) ::unlink(it->c_str());
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) ::rmdir(it->c_str());
  }

 private:
  std::vector<fs::path> folders_;
  std::vector<fs::path> files_;
};

enum class EntryClass { Manifest, Stem, Recording, Root };

// rfind with position 0 tests the start of the name only. "stems/voix.wav" is a stem, while
// "stems.txt" and "sub/manifest.json" are root files. The lengths 6 and 11 that import_into cuts
// off must match these two prefixes.
EntryClass classify(const std::string& name) {
  if (name == "manifest.json") return EntryClass::Manifest;
  if (name.rfind("stems/", 0) == 0) return EntryClass::Stem;
  if (name.rfind("recordings/", 0) == 0) return EntryClass::Recording;
  return EntryClass::Root;
}

struct Manifest {
  uint64_t version;
  std::string project_filename;
  std::optional<std::string> video_filename;
  // Set when the manifest gives a folder name; the name itself is not used, since import picks the
  // folders from the project id.
  bool stems = false;
  bool recordings = false;
};

Manifest read_manifest(zip_t* za) {
  zip_int64_t index = zip_name_locate(za, "manifest.json", 0);
  if (index < 0) throw StorageError("Archive invalide : manifest manquant");
  ZipFile f;
  f.zf = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
  if (!f.zf) throw StorageError("Archive invalide : manifest manquant");
  std::string text;
  char buf[8192];
  for (;;) {
    zip_int64_t n = zip_fread(f.zf, buf, sizeof buf);
    if (n < 0) throw StorageError(zip_file_strerror(f.zf));
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  if (!is_valid_utf8(text)) throw StorageError("stream did not contain valid UTF-8");
  try {
    Json v = parse_json_strict(text);
    if (!v.is_object()) throw JsonError("invalid type: " + json_type_text(v) + ", expected struct ArchiveManifest");
    Manifest m;
    m.version = read_uint(v, "version");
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

struct EntryInfo {
  // The entry is reopened by this index, so it does not matter that lossy_utf8 may have altered
  // the name.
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
  if (!f.zf) throw StorageError(zip_error_text(za));
  // Looked up before open, which would create the file. Only a file made by this run is recorded,
  // so undo does not delete one that was there already.
  bool existed = path_exists(target);
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) throw StorageError(create_prefix + os_error_text(errno));
  if (!existed) created.file(target);
  try {
    copy_with_progress(
        [&](char* buf, size_t n) -> size_t {
          zip_int64_t r = zip_fread(f.zf, buf, n);
          if (r < 0) throw StorageError(zip_file_strerror(f.zf));
          return static_cast<size_t>(r);
        },
        [&](const char* p, size_t n) { write_all(out.get(), p, n); }, events, "import", "extract", base, total);
  } catch (const std::exception& ex) {
    throw StorageError(write_prefix + io_error_text(ex));
  }
  // A write can be reported as failed only at fsync or close, so both are checked, under a prefix
  // of their own.
  try {
    out.close_synced();
  } catch (const std::exception& ex) {
    throw StorageError(flush_prefix + io_error_text(ex));
  }
}

ExtractedArchive import_into(const ImportArchiveArgs& args, host::EventBus& events, CreatedPaths& created) {
  struct stat st {};
  if (::stat(args.archive_path.c_str(), &st) != 0) throw StorageError("Archive introuvable : " + args.archive_path);
  ensure_empty_dest_dir(args.dest_dir);
  fs::path dest(args.dest_dir);
  // Noted before create_dirs, so that undo removes the destination folder only if this run made
  // it.
  bool dest_existed = path_exists(args.dest_dir);
  with_prefix("", [&] { create_dirs(dest); });
  if (!dest_existed) created.folder(dest);

  ZipArchive archive;
  int err = 0;
  archive.za = zip_open(args.archive_path.c_str(), ZIP_RDONLY, &err);
  if (!archive.za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw StorageError(text);
  }
  zip_t* za = archive.za;
  Manifest manifest = read_manifest(za);
  if (manifest.version > kArchiveVersion)
    throw StorageError("Format d'archive non supporté (version " + std::to_string(manifest.version) + ", max " +
                       std::to_string(kArchiveVersion) + ")");

  std::vector<EntryInfo> entries;
  uint64_t total = 0, root_bytes = 0, media_bytes = 0;
  zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t zs;
    zip_stat_init(&zs);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT, &zs) != 0)
      throw StorageError(zip_error_text(za));
    std::string name = lossy_utf8(zs.name ? zs.name : "");
    // An entry without a known size counts as 0 in the total and in the space check; extraction
    // still copies until the entry ends.
    uint64_t size = (zs.valid & ZIP_STAT_SIZE) ? zs.size : 0;
    EntryClass cls = classify(name);
    if (cls != EntryClass::Manifest) {
      total += size;
      (cls == EntryClass::Root ? root_bytes : media_bytes) += size;
    }
    entries.push_back({static_cast<zip_uint64_t>(i), name, size, cls});
  }

  // The declared sizes must fit before anything is written (per volume: the destination folder,
  // and the data folder that holds stems and recordings).
  fs::path data_dir = fs::path(recordings_root()).parent_path();
  // Both may lie on the same volume, where the needs must be added: 300 MB of root files and 200
  // MB of media need 500 MB there, but 300 and 200 on two volumes. device_of looks at the nearest
  // existing ancestor, so data_dir need not exist yet.
  auto dest_dev = device_of(dest), data_dev = device_of(data_dir);
  std::map<dev_t, std::pair<uint64_t, fs::path>> needed;
  if (dest_dev) needed[*dest_dev] = {root_bytes, dest};
  if (data_dev) {
    auto& slot = needed[*data_dev];
    if (slot.second.empty()) slot.second = data_dir;
    slot.first += media_bytes;
  }
  for (auto& [dev, need] : needed) {
    auto free = available_bytes(need.second);
    // Free space that cannot be read does not block the import.
    if (free && *free < need.first) throw StorageError("Espace disque insuffisant pour importer l’archive.");
  }

  ExtractedArchive result;
  std::optional<fs::path> stems_folder, recordings_folder;
  if (manifest.stems) {
    // Tested before stems_dir is called, so the answer describes the folder as it was before this
    // run touched it.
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

  emit_progress(events, "import", "extract", 0, total);
  uint64_t base = 0;
  std::optional<fs::path> project_file, video_file;
  for (const EntryInfo& e : entries) {
    switch (e.cls) {
      // Continues the for loop, so base skips the manifest just as total does.
      case EntryClass::Manifest: continue;
      case EntryClass::Stem: {
        if (!stems_folder) throw StorageError("Archive contient des stems mais manifest n'en déclare pas");
        // 6 is the length of "stems/". Only the last component is kept, so "stems/a/x.wav" lands
        // as "x.wav" directly in the stems folder. An entry named just "stems/" has nothing left
        // and ends the import with an error.
        auto leaf = last_component(e.name.substr(6));
        if (!leaf) throw StorageError("Nom d'entrée stem invalide : " + e.name);
        extract_entry(za, e, *stems_folder / *leaf, created, events, base, total, "create stem: ", "write stem: ",
                      "flush stem: ");
        break;
      }
      case EntryClass::Recording: {
        if (!recordings_folder)
          throw StorageError("Archive contient des enregistrements mais manifest n'en déclare pas");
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
        // The whole entry name must equal the manifest's, not just its last component:
        // "sub/film.json" is written as "film.json" but is not taken for a project file named
        // "film.json".
        if (e.name == manifest.project_filename) project_file = target;
        else if (manifest.video_filename && e.name == *manifest.video_filename) video_file = target;
        break;
      }
    }
    base += e.size;
  }
  // Known only after the entries have been extracted; the throw makes import_project_archive undo
  // them.
  if (!project_file) throw StorageError("Le fichier projet référencé par le manifest est absent de l'archive");
  emit_progress(events, "import", "done", total, total);
  result.project_path = lossy_path(*project_file);
  if (video_file) result.video_path = lossy_path(*video_file);
  return result;
}

}  // namespace

Json ExtractedArchive::to_json() const {
  Json out = Json::object();
  out["projectPath"] = project_path;
  out["videoPath"] = null_or(video_path);
  out["stemsDir"] = null_or(stems_dir);
  out["recordingsDir"] = null_or(recordings_dir);
  return out;
}

ExtractedArchive import_project_archive(const ImportArchiveArgs& args, host::EventBus& events) {
  // Lives outside import_into so that the record survives its exception. By the time undo runs,
  // the descriptors and the archive have been closed by their destructors.
  CreatedPaths created;
  try {
    return import_into(args, events, created);
  } catch (const std::exception& e) {
    created.undo();
    if (dynamic_cast<const StorageError*>(&e)) throw;
    throw StorageError(io_error_text(e));
  }
}

}  // namespace vm::storage
