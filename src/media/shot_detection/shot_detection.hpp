// Scene-cut detection: one FFmpeg pass scores every decoded picture (no sound, null output) and
// logs the frames past the threshold; their times are the cuts. Progress comes from FFmpeg's
// -progress lines on the same error pipe, thinned to one event per 200 ms of media time.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/encoder_detection/encoders.hpp"
#include "media/shot_detection/remote_video.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::shot_detection {

// Managed state: the cancel flag every running detection shares.
struct ShotDetectionState {
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

struct ProgressPayload {
  double progress = 0;  // 0..1
  uint64_t found_count = 0;
};
Json to_json(const ProgressPayload& p);

// "select='gt(scene,{t})',showinfo" with t clamped to 0.01..0.99 and written with three decimals.
std::string scene_filter(float threshold);
// Hardware decoding from the H.264 encoders found: VideoToolbox, then NVENC (CUDA), then AMF
// (software decoding), then QSV.
std::vector<std::string> hwaccel_args(const encoder_detection::DetectedEncoders& encoders);
// The arguments that open the input: a local file with the local protocols only, or a relay URL
// with the HTTP protocols and the network options. Never a credential.
std::vector<std::string> build_input_args(const std::string& input, bool remote);

struct ShotJob {
  std::string ffmpeg;
  std::vector<std::string> decode_args;  // hardware decoding
  std::vector<std::string> input_args;
  float threshold = 0.3f;
  double duration_seconds = 0;
};

// Runs the pass to its end. Throws ShotDetectionError: "ffmpeg spawn: {}", "ffmpeg stderr unavailable",
// "cancelled", "ffmpeg wait: {}", "ffmpeg exited with status {status}" (any failed exit, cuts or not).
std::vector<double> run_detection(const ShotJob& job, const std::atomic<bool>& cancel,
                                  const std::function<void(const ProgressPayload&)>& on_progress);

}  // namespace vm::shot_detection

namespace vm {
void register_shot_detection_commands(host::CommandTable& table);
void manage_shot_detection_state(host::StateRegistry& states);
}  // namespace vm
