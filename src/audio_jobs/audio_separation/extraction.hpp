// Audio for a separation: one audio stream of a media file as a stereo 16-bit WAV in the work
// folder, named by a fresh UUID v7, with its FFprobe duration and size.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmaris/base/json.hpp"
#include "velmaris/host/events.hpp"

namespace vm {
class FfmpegState;
}

namespace vm::audio_separation {

struct ExtractArgs {
  std::string video_path;
  uint32_t audio_index = 0;
  std::optional<uint32_t> sample_rate;          // 48000 when absent
  std::optional<std::string> progress_event;    // no events when absent
  std::optional<double> total_duration_seconds;  // the 100 % mark
};

struct ExtractedSeparationAudio {
  std::string path;
  double duration_seconds = 0;
  uint64_t bytes = 0;
  Json to_json() const;  // {"path", "duration_seconds", "bytes"}
};

// Progress events need an event name and a total above 0.
bool progress_on(const ExtractArgs& a);

// FFmpeg's arguments after "-nostdin": the stream mapped, stereo PCM at the chosen rate, the
// progress arguments when `progress`, then `output`.
std::vector<std::string> build_separation_extract_args(const ExtractArgs& a, const std::string& output, bool progress);

// The whole extraction. A failed run removes its WAV. Throws std::runtime_error with the texts of
// the work folder, the FFmpeg registry, the runs ("ffmpeg spawn: {}", "ffmpeg exit {}: {}",
// "ffprobe spawn: {}", "ffprobe failed on extracted audio", "ffprobe parse: {}") and "stat: {}".
ExtractedSeparationAudio extract_audio_for_separation(const ExtractArgs& a, const FfmpegState& ffmpeg,
                                                      host::EventBus& events);

}  // namespace vm::audio_separation
