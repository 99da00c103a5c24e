// The centre cut: one surround track of a video mixed down to stereo without its front-centre
// (dialogue) and low-frequency channels, written as the stem `<stemId>.wav` (48 kHz, 16-bit)
// through `<stemId>.wav.tmp`.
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

inline constexpr const char* kCenterCutPan =
    "pan=stereo|FL<FL+0.707*FLC+0.707*BL+0.707*SL+0.5*BC|FR<FR+0.707*FRC+0.707*BR+0.707*SR+0.5*BC";
inline constexpr const char* kCenterCutEvent = "center-cut://progress";

struct CenterCutArgs {
  std::string project_id;
  std::string video_path;
  uint32_t audio_index = 0;
  std::string stem_id;
  std::optional<std::string> assume_layout;      // "5.1" or "7.1"
  std::optional<double> total_duration_seconds;  // progress only
};

struct CenterCutInfo {
  std::string file_path;
  double duration = 0;
  Json to_json() const;  // {"filePath", "duration"}
};

// The "-af" value: the pan alone, or "aformat=channel_layouts={5.1|7.1}," before it. Any other
// layout throws "assume_layout non supporté: {quoted}".
std::string build_center_cut_filter(const std::optional<std::string>& assume_layout);

// FFmpeg's arguments after "-nostdin", writing `tmp`.
std::vector<std::string> build_center_cut_args(const CenterCutArgs& a, const std::string& filter, const std::string& tmp,
                                               bool progress);

// The last three lines of a run's error text joined with " | " (fewer lines: all of them).
std::string last_error_lines(const std::string& text);
// What a failed FFmpeg run tells the user: the cause when it is one a user can act on (a full
// disk, a refused folder, an unreadable file), else the last lines naming the error, banner and
// stream listing left out; the whole output goes to the log.
std::string ffmpeg_failure_text(const std::string& output);

// Throws std::runtime_error: "invalid stem_id: {}", "fichier introuvable: {}", the filter's
// refusal, the stem folder's and registry's texts, "ffmpeg (coupe du canal central): {}",
// "rename: {}", "ffprobe spawn: {}".
CenterCutInfo extract_center_cut_track(const CenterCutArgs& a, const FfmpegState& ffmpeg, host::EventBus& events);

}  // namespace vm::audio_separation
