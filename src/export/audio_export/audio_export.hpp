// The audio track export: one audio stream of a media file, cut to a range and scaled, written
// as a stereo 48 kHz WAV (16-bit) or MP3 (320 kbit/s) through a staged temporary file.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmaris/base/json.hpp"
#include "velmaris/host/events.hpp"

namespace vm::audio_export {

struct AudioExportArgs {
  std::string input_path;
  std::optional<uint32_t> embedded_audio_index;
  double in_point = 0;
  double out_point = 0;
  std::string format;
  double gain = 1;
  std::string dest_path;
};

// The "args" record (absent or null embeddedAudioIndex is 0; also its seven values as a
// sequence). Throws JsonError.
AudioExportArgs read_audio_export_args(const Json& v);

// Values the record's reading lets through but no export can use: non-finite times, a negative
// or non-finite gain, an empty range. Throws export_output::SettingError naming the field.
void check_audio_export_args(const AudioExportArgs& a);

double export_start(const AudioExportArgs& a);     // max(inPoint, 0)
double export_duration(const AudioExportArgs& a);  // max(outPoint − start, 0)

// The gain as "volume=" writes it: the shortest decimal that reads back as the same double,
// without exponent or a trailing ".0" (1.5 → "1.5", 2 → "2").
std::string shortest_decimal(double v);

std::vector<std::string> build_audio_export_args(const AudioExportArgs& a, const std::string& output);

inline constexpr std::size_t kAudioExportTailLines = 40;

// The run on the blocking pool: the source probed (a track index past its audio tracks or a
// start past its end refused, naming the field), then true once the file is at the
// destination, false when `cancel` stopped it. Throws std::runtime_error with the command's
// error texts.
// The run of `run_audio_export`.
bool run_ffmpeg_audio(const AudioExportArgs& a, const std::atomic<bool>& cancel, const std::string& ffmpeg,
                      const std::string& ffprobe, host::EventBus& events);

}  // namespace vm::audio_export
