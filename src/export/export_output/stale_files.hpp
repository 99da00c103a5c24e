// What a killed export leaves behind, removed at the next start: its staged render
// ("velmaris-video-*", "velmaris-audio-*") and its mix graph ("velmaris-dubgraph-*") in the
// temporary folder once a day old (a render whose publication failed is the user's complete
// copy, named in the error, so it is given that long), and the hidden partial copy beside the
// user's file that a publication interrupted mid-copy left ("velmaris-publish-*" records where
// it is; a record whose writer still runs holds its lock and is left alone).
#pragma once
#include <chrono>
#include <string>

namespace vm::export_output {

inline constexpr std::chrono::hours kStaleExportAge{24};
inline constexpr const char* kPublishRecordPrefix = "velmaris-publish-";

// Removes, in `temp_folder`, this app's stale export files (regular files only, links never
// followed); answers how many files went. Failures are skipped silently.
unsigned sweep_stale_export_files(const std::string& temp_folder,
                                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The system temporary folder as the exports use it.
std::string export_temp_folder();

}  // namespace vm::export_output
