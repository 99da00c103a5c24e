// Project archives (".zododaraz"): one ZIP holding "manifest.json" first, the project document,
// its video, and the project's stem files ("stems/") and recordings ("recordings/"). Export and
// import report "project-archive:progress" events.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "velmaris/base/json.hpp"
#include "velmaris/host/events.hpp"

namespace vm::archives {

inline constexpr const char* kArchiveProgressEvent = "project-archive:progress";
inline constexpr uint32_t kArchiveVersion = 2;

// The largest manifest and project document an import reads: far above any real document, low
// enough that a crafted archive cannot make the import inflate gigabytes.
inline constexpr uint64_t kMaxArchivedDocumentBytes = 64ull << 20;

struct ExportArchiveArgs {
  std::string project_id;
  std::string project_path;
  std::optional<std::string> video_path;  // null or "" packs no video
  std::string archive_path;
};

struct ImportArchiveArgs {
  std::string archive_path;
  std::string dest_dir;
  std::string project_id;
};

struct ExtractedArchive {
  std::string project_path;
  std::optional<std::string> video_path;
  std::optional<std::string> stems_dir;
  std::optional<std::string> recordings_dir;
  Json to_json() const;  // {"projectPath","videoPath","stemsDir","recordingsDir"}
};

// Throws StorageError (or ZipWriteError / std::system_error, whose what() is the answer). An
// archive path naming the project document or the video is refused before anything is written.
void export_project_archive(const ExportArchiveArgs& args, host::EventBus& events);

// The sibling an export writes before renaming it over the archive: "{archive}.part". An export
// holds a lock on it while it writes, so one left by a killed run is told from one in use.
std::string part_file_path(const std::string& archive_path);

// Throws StorageError. On failure removes what this run created (the destination folder when it
// made it, newly made stems and recordings folders, the files it created). Every entry is read
// up to its declared size and no further (one yielding more or fewer bytes fails the run), and
// the manifest and the project document may declare at most kMaxArchivedDocumentBytes.
ExtractedArchive import_project_archive(const ImportArchiveArgs& args, host::EventBus& events);

// Fails with "Le dossier de destination n'est pas vide : {}" when the folder holds an item.
void ensure_empty_dest_dir(const std::string& path);

// "project-archive:progress" payload {"op","phase","currentBytes","totalBytes"}.
void emit_progress(host::EventBus& events, const char* op, const char* phase, uint64_t current, uint64_t total);

// Copies everything `read` yields into `write` in chunks of at most 64 KiB, emitting progress
// (base + copied) at most every 120 ms; answers the bytes copied. Errors propagate.
uint64_t copy_with_progress(const std::function<size_t(char*, size_t)>& read,
                            const std::function<void(const char*, size_t)>& write, host::EventBus& events,
                            const char* op, const char* phase, uint64_t base, uint64_t total);

}  // namespace vm::archives
