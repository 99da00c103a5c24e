// The custom voice-over render: the voice stem under its gain envelope plus the instrumental
// stem, decoded by two FFmpeg children into float PCM and mixed here into a 16-bit stereo
// 48 kHz WAV. Memory stays the same whatever the length.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "export/custom_vo_render/envelope.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/base/json.hpp"

namespace vm::custom_vo {

struct CustomVoRenderArgs {
  std::string voice_path;
  std::string instrumental_path;
  std::vector<SecondsPoint> envelope;
  double duration_sec = 0;
};

// The "args" record (four required keys, or their values as a sequence). Throws JsonError.
CustomVoRenderArgs read_custom_vo_args(const Json& v);

// The longest render a RIFF size can describe: 4 × frames + 36 must fit 32 bits.
inline constexpr uint64_t kMaxFrames = 1'073'741'814;

// ceil(max(seconds, 0) × 48,000), saturating.
uint64_t requested_frames(double seconds);

// The decoder arguments of one stem (after the executable).
std::vector<std::string> decoder_args(const std::string& stem, double duration_sec);

// The 44-byte header of a 16-bit stereo 48 kHz PCM WAV holding `data_bytes` of samples.
std::vector<uint8_t> wav_header(uint32_t data_bytes);

// One output sample: v × g + i, clamped to [−1, 1], × 32,767, truncated toward zero (NaN: 0).
inline int16_t mix_sample(float v, float g, float i) {
  float s = v * g + i;
  if (s != s) return 0;
  s = s < -1.0f ? -1.0f : (s > 1.0f ? 1.0f : s);
  return static_cast<int16_t>(s * 32767.0f);
}

// Progress while mixing: frames written so far.
using RenderProgress = std::function<void(uint64_t frames_written)>;

// The answer of a render stopped by its cancel flag.
inline constexpr const char* kRenderCancelled = "annulé";

// The whole render into `output_name`, a new file of the folder `folder_fd`; `cancel` stops it
// within 50 ms (kRenderCancelled). Throws std::runtime_error with the command's texts (system
// errors as io_error_text gives them).
// The run of `render_custom_vo`.
void render_blocking(const std::string& ffmpeg, const CustomVoRenderArgs& args, int folder_fd,
                     const std::string& output_name, const RenderProgress& progress, const std::atomic<bool>& cancel);

}  // namespace vm::custom_vo
