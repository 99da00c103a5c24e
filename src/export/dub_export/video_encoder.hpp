// The video encoder of a dubbed-video export: the HEVC or H.264 rung the detected encoders
// allow, its rate or quality options, and the hardware decoding that matches it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/encoder_detection/encoders.hpp"

namespace vm::dub_export {

// One rung: whether the detection allows it, and its options ("{rate}" and "{crf}" stand for the
// computed values).
struct LadderRung {
  bool available;
  std::vector<std::string> options;
};

// "hevc": the HEVC rungs (then the H.264 ladder when none is available); any other: H.264.
std::vector<LadderRung> dub_video_ladder(const encoder_detection::DetectedEncoders& found, bool hevc);

// kbit/s: max(fps, 1) × width × height × bits-per-pixel ÷ 1000, rounded half away from zero,
// at least 2000.
uint64_t dub_video_rate_kbps(double fps, uint32_t width, uint32_t height, double bits_per_pixel);

// The video codec options: "-c:v" "copy" for the codec "copy"; else the first available rung of
// the ladder the codec picks, its rate or CRF from the quality row ("low", "medium", "high",
// "ultra"; any other text counts as "high"), and the fixed bitrate (0 counts as absent) in
// place of the computed rate or of the CRF.
std::vector<std::string> dub_video_encoder_args(const encoder_detection::DetectedEncoders& found, uint32_t width,
                                                uint32_t height, const std::string& quality, double fps,
                                                const std::string& codec, std::optional<uint32_t> fixed_kbps);

// The decoding options before the source's "-i" for the chosen encoder: its family (the first
// of videotoolbox, nvenc, qsv, amf its name contains) through export_output::hwaccel_input_args;
// nothing for the software encoders or fewer than two options.
std::vector<std::string> hwaccel_for(const std::vector<std::string>& encoder_options, const std::string& source_codec);

}  // namespace vm::dub_export
