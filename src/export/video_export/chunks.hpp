// Long band exports are rendered in time chunks into a private chunk folder, then joined
// without re-encoding into the destination; the clean-up command deletes only the back end's
// own temporary folders.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmaris/base/json.hpp"

namespace vm::video_export {

struct ChunkError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ChunkDirInfo {
  std::string dir;
  std::vector<std::string> paths;
};
Json to_json(const ChunkDirInfo& info);

// "chunk_000.mp4" … "chunk_999.mp4", "chunk_1000.mp4".
std::string chunk_file_name(uint32_t index);

// A new "velmaris-chunks-{ms}-XXXXXX" folder (0700) and the chunk paths in it. Throws
// "chunk_count doit être > 0" or "Création du dossier temp impossible: {error}".
ChunkDirInfo prepare_chunk_dir(uint32_t chunk_count);

// The line of `chunks.txt` for one path: file '…' with every apostrophe written '\''.
std::string concat_list_line(const std::string& path);

// Refuses with "Chemin refusé : {path}" a chunk path holding a control character or not
// directly inside a "velmaris-chunks-" folder of the temporary folder.
void check_chunk_path(const std::string& path, const std::string& temp_folder);

// Joins the chunks into `output` through a staged render; the cancel flag kills FFmpeg and
// answers "cancelled". Throws ChunkError with the texts of the concatenation.
// The join of `concat_video_chunks`.
void run_concat(const std::vector<std::string>& chunk_paths, const std::string& output, const std::string& ffmpeg,
                const std::atomic<bool>& cancel);

// The canonical folder cleanup_chunk_dir may delete, nullopt when there is nothing to delete;
// throws "canonicalize: {}", "canonicalize temp: {}" or "Chemin refusé : {path}".
std::optional<std::string> resolve_cleanable_temp_dir(const std::string& dir, const std::string& temp_folder);
void cleanup_chunk_dir(const std::string& dir);

std::string system_temp_folder();

}  // namespace vm::video_export
