// The separation work folder ("separation" under the application cache folder): WAV files
// extracted for one upload or one local run, removed by their caller or swept after a day.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace vm::audio_separation {

// The folder, created with its parents. Throws "app_cache_dir failed: {}", "mkdir cache failed: {}".
std::string cache_dir();

// Removes one work file; a path that does not exist is no error, one outside the folder (links
// and ".." resolved) is refused: "refused to delete outside cache: {path}". Other texts:
// "canonicalize cache: {}", "canonicalize path: {}", "delete: {}".
void delete_temp_separation_audio(const std::string& path);

// Entries strictly older than this are swept.
inline constexpr std::chrono::seconds kWorkFileMaxAge{86400};

// Removes the entries older than a day at `now` (entries dated after it stay) and answers how
// many were handled. Throws "readdir: {}", "readdir entry: {}", "stat: {}".
uint32_t cleanup_separation_cache_orphans(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vm::audio_separation
