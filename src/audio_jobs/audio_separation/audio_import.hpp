// An outside audio file made a stem of the project: its first audio stream probed, then
// converted to `<stemId>.wav` (stereo, 48 kHz, 16-bit PCM) in the project's stem folder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "velmaris/base/json.hpp"

namespace vm {
class FfmpegState;
}

namespace vm::audio_separation {

struct ImportedAudioInfo {
  std::string file_path;
  uint32_t channels = 2;         // of the source, as probed
  uint32_t sample_rate = 48000;  // of the source, as probed
  double duration = 0;
  Json to_json() const;  // {"filePath", "channels", "sampleRate", "duration"}
};

// FFmpeg's arguments after "-nostdin". The first audio stream is mapped, the one the probe
// described (FFmpeg's own choice would be the "best" stream).
std::vector<std::string> build_import_args(const std::string& src_path, const std::string& output);

// Throws std::runtime_error: the stem-id and stem-folder texts, "fichier introuvable: {}",
// the registry's texts, "ffprobe spawn: {}", "ffprobe failed: {}", "ffprobe JSON parse: {}",
// the probe reader's texts, "ffmpeg spawn: {}", "ffmpeg transcode: {}" (the output removed).
ImportedAudioInfo import_audio_track(const std::string& project_id, const std::string& src_path,
                                     const std::string& stem_id, const FfmpegState& ffmpeg);

}  // namespace vm::audio_separation
