// The temporary siblings stem files are written through, and their sweep at start: a stem is
// written as "<name>.tmp" (FFmpeg's renders) or "<name>.part" (downloads) beside its final name
// and renamed over it once complete, so a stem file is whole or absent.
#pragma once
#include <cstddef>
#include <string>

namespace vm::stems {

// The suffix of a stem render in progress ("<stemId>.wav.tmp").
inline constexpr const char* kStemTemporarySuffix = ".tmp";

// Fsyncs `tmp` and renames it over `final_path`. On failure the temporary is removed and
// std::runtime_error "rename: {reason}" is thrown; an older `final_path` stays as it was.
void publish_stem_file(const std::string& tmp, const std::string& final_path);

// Removes every regular file named "*.wav.tmp" or "*.wav.part" in the project folders directly
// under `stems_root` (links are neither followed nor removed) and answers how many went. Only
// safe while nothing writes stems: the start of the application.
size_t sweep_stem_temporaries(const std::string& stems_root);

// The sweep over media/stems of the application data folder; failures only logged.
void sweep_stem_temporaries_at_start();

}  // namespace vm::stems
