// Copy of a project's per-id files (stems, clips, recordings, waveform caches, thumbnail, its
// lock and its frames) from the old id's places to a new id's, when a project is duplicated.
// It sits above the folders it copies (storage's stems, clips and recordings, media's waveform
// and thumbnail caches), which know nothing of it: each only says where a project's files are.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "velmaris/base/json.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::storage {

struct DuplicateAssetsResult {
  std::optional<std::string> stems_dir;
  std::optional<std::string> clips_dir;
  std::optional<std::string> recordings_dir;
  Json to_json() const;  // {"stemsDir","clipsDir","recordingsDir"}
};

// Throws StorageError ("invalid project_id: {}", "copy stems: {}", ...). Equal ids are refused
// ("invalid project_id: {}" would mislead): "oldProjectId and newProjectId are the same: {}".
DuplicateAssetsResult duplicate_project_assets(const std::string& old_id, const std::string& new_id);

// Merges the contents of `source` into `destination` (directories recursively, other entries
// as ordinary file copies that follow links and replace same-named files); nothing when the
// source is not a directory. Throws std::system_error.
void copy_dir_contents(const std::filesystem::path& source, const std::filesystem::path& destination);
// Copies a regular file (links followed), creating the destination's parents; nothing when the
// source is not a regular file. Throws std::system_error.
void copy_file_if_exists(const std::filesystem::path& source, const std::filesystem::path& destination);

// duplicate_project_assets {oldProjectId, newProjectId}: the copy above, answered as to_json().
void register_duplicate_commands(host::CommandTable& table);

}  // namespace vm::storage
