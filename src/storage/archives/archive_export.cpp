// Archive export: the manifest, the document, the video, the stems and the recordings, written
// into a ".part" sibling that is renamed over the destination once complete.
#include <dirent.h>
#include <sys/file.h>

#include <memory>
#include <vector>

#include "storage/stems/stems_dir.hpp"
#include "storage/archives/archive_io.hpp"
#include "storage/project/fs_util.hpp"
#include "storage/archives/project_archive.hpp"
#include "storage/takes/recordings.hpp"
#include "storage/archives/zip_writer.hpp"
#include "export/export_output/destination_rules.hpp"
#include "velmaris/base/text.hpp"
#include "velmaris/host/atomic_file.hpp"
#include "velmaris/host/scope.hpp"

namespace vm::archives {

namespace fs = std::filesystem;
using storage::StorageError;
using storage::io_error_text;
using storage::throw_errno;
using storage::create_dirs;
using storage::recordings_dir;

using namespace archive_io;

namespace {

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
  if (!path_exists(dir)) return out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) throw StorageError(std::string(readdir_error) + os_error_text(errno));
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  for (;;) {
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


// How one packed folder is written and how its failures read.
struct PackedFolder {
  const char* prefix;  // entry-name prefix
  const char* phase;
  const char* header_error;
  const char* open_error;
  const char* body_error;
};
constexpr PackedFolder kStemsFolder{"stems/", "stems", "zip stem header: ", "open stem: ", "zip stem body: "};
constexpr PackedFolder kRecordingsFolder{"recordings/", "recordings", "zip recording header: ", "open recording: ",
                                         "zip recording body: "};

// Writes the listed files as Stored ZIP64 entries, the phase opening at `base`.
void pack_folder(ZipWriter& zip, const std::vector<PackedFile>& files, const PackedFolder& folder, uint64_t base,
                 uint64_t total, host::EventBus& events) {
  if (files.empty()) return;
  emit_progress(events, "export", folder.phase, base, total);
  for (const PackedFile& f : files) {
    with_prefix(folder.header_error,
                [&] { zip.start_entry(folder.prefix + f.name, ZipWriter::Method::Stored, true); });
    Fd in(::open(f.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throw StorageError(folder.open_error + os_error_text(errno));
    with_prefix(folder.body_error, [&] {
      return copy_with_progress([&](char* b, size_t n) { return read_some(in.get(), b, n); },
                                [&](const char* p, size_t n) { zip.write(p, n); }, events, "export", folder.phase,
                                base, total);
    });
    base += f.size;
  }
}

// The ".part" file opened and locked for this run, emptied; a run still writing it (its lock
// held) is refused rather than mixed with this one.
int claim_part_file(const fs::path& part, const std::string& archive_path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    Fd fd(::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() < 0) throw_errno(errno);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) throw StorageError("Une autre exportation écrit déjà cette archive : " + archive_path);
      throw_errno(errno);
    }
    // Between the open and the lock the previous holder may have renamed or removed the file.
    struct stat held {}, now {};
    if (::fstat(fd.get(), &held) != 0) throw_errno(errno);
    if (::lstat(part.c_str(), &now) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino) continue;
    if (::ftruncate(fd.get(), 0) != 0) throw_errno(errno);
    return fd.release();
  }
  throw StorageError("Une autre exportation écrit déjà cette archive : " + archive_path);
}

// A ".part" left by a run that was killed: nobody holds its lock.
void remove_stale_part_file(const fs::path& part) {
  Fd fd(::open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return;
  struct stat held {}, now {};
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return;
  if (::lstat(part.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
    ::unlink(part.c_str());
}

}  // namespace

std::string part_file_path(const std::string& archive_path) {
  fs::path archive(archive_path);
  return (archive.parent_path() / (archive.filename().native() + ".part")).string();
}

void export_project_archive(const ExportArchiveArgs& args, host::EventBus& events) {
  fs::path archive(args.archive_path);
  fs::path part = part_file_path(args.archive_path);
  remove_stale_part_file(part);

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
  // The rename at the end would replace the user's own document or video by the archive.
  if (export_output::same_file(args.archive_path, args.project_path))
    throw StorageError("L’archive ne peut pas remplacer le fichier du projet : " + args.archive_path);
  if (with_video && export_output::same_file(args.archive_path, *args.video_path))
    throw StorageError("L’archive ne peut pas remplacer la vidéo du projet : " + args.archive_path);
  uint64_t project_size = with_prefix("", [&] { return size_of(args.project_path); });

  std::vector<PackedFile> stems = list_packed(stems::stems_dir(args.project_id), "readdir stems: ", "stat stem: ");
  std::vector<PackedFile> recordings =
      list_packed(recordings_dir(args.project_id), "readdir recordings: ", "stat recording: ");

  uint64_t stems_total = 0, recordings_total = 0;
  for (auto& f : stems) stems_total += f.size;
  for (auto& f : recordings) recordings_total += f.size;
  uint64_t total = project_size + video_size + stems_total + recordings_total;

  Json manifest = Json::object();
  manifest["version"] = kArchiveVersion;
  manifest["projectFilename"] = *project_name;
  manifest["videoFilename"] = with_video ? Json(video_name) : Json(nullptr);
  manifest["stemsDirName"] = stems.empty() ? Json(nullptr) : Json("stems");
  manifest["recordingsDirName"] = recordings.empty() ? Json(nullptr) : Json("recordings");
  std::string manifest_text = manifest.dump(2);

  if (!part.parent_path().empty()) with_prefix("", [&] { create_dirs(part.parent_path()); });

  // Held until the rename is done: the lock marks the ".part" as in use.
  Fd out(with_prefix("", [&] { return claim_part_file(part, args.archive_path); }));
  try {
    ZipWriter zip(out.get());
    zip.start_entry("manifest.json", ZipWriter::Method::Deflate, false);
    zip.write(manifest_text.data(), manifest_text.size());

    emit_progress(events, "export", "project", 0, total);
    zip.start_entry(*project_name, ZipWriter::Method::Deflate, false);
    copy_file_into_zip(args.project_path, zip, events, "project", 0, total);

    if (with_video) {
      emit_progress(events, "export", "video", project_size, total);
      zip.start_entry(video_name, ZipWriter::Method::Stored, true);
      copy_file_into_zip(*args.video_path, zip, events, "video", project_size, total);
    }
    pack_folder(zip, stems, kStemsFolder, project_size + video_size, total, events);
    pack_folder(zip, recordings, kRecordingsFolder, project_size + video_size + stems_total, total, events);
    zip.finish();
    if (::fsync(out.get()) != 0) throw_errno(errno);
    emit_progress(events, "export", "done", total, total);
  } catch (const std::exception& e) {
    ::unlink(part.c_str());
    if (dynamic_cast<const StorageError*>(&e) || dynamic_cast<const ZipWriteError*>(&e)) throw;
    throw StorageError(io_error_text(e));
  }
  // Renamed over the old archive: the destination always holds a complete archive.
  if (::rename(part.c_str(), archive.c_str()) != 0) throw StorageError(os_error_text(errno));
  host::sync_parent_folder(archive.string());
}

}  // namespace vm::archives
