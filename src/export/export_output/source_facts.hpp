// What an export must know of its sources before FFmpeg starts: each is a regular file (a FIFO
// or a device would block FFmpeg, and the worker waiting on it, for good), and how long it is
// and how many audio tracks it holds, so that a range, a duration or a track index outside the
// file is refused in words the user reads rather than rendered empty or for ever.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace vm::export_output {

struct SourceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws SourceError "fichier introuvable: {path}" (nothing there, unless `missing_ok`: a
// missing file does not block, its reader fails on its own) or "Ce n'est pas un fichier
// ordinaire : {path}" (a FIFO, a device, a folder). Links are followed.
void require_regular_source(const std::string& path, bool missing_ok = false);

struct SourceFacts {
  std::optional<double> duration_sec;  // the container's, else its longest stream's
  uint32_t audio_streams = 0;
};

inline constexpr std::chrono::seconds kSourceProbeTimeout{30};

// One bounded FFprobe run. Throws SourceError "Analyse de {path} impossible : {cause}".
SourceFacts probe_source_facts(const std::string& ffprobe, const std::string& path,
                               std::chrono::milliseconds timeout = kSourceProbeTimeout);

}  // namespace vm::export_output
