// Project archives (".zododaraz"): one ZIP holding "manifest.json" first, the project document,
// its video, and the project's stem files ("stems/") and recordings ("recordings/"). Export and
// import report "project-archive:progress" events.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "velmaris/base/json.hpp"
#include "velmaris/host/events.hpp"

namespace vm::archives {

inline constexpr const char* kArchiveProgressEvent = "project-archive:progress";
inline constexpr uint32_t kArchiveVersion = 2;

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

// Throws StorageError (or ZipWriteError / std::system_error, whose what() is the answer).
void export_project_archive(const ExportArchiveArgs& args, host::EventBus& events);

// Throws StorageError. On failure removes what this run created (the destination folder when it
// made it, newly made stems and recordings folders, the files it created).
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
