// The video encoder family of this launch. Chosen once, in the background, as soon as FFmpeg
// is available; on Linux the answer is always the software encoder.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "velmaris/base/guarded.hpp"

namespace vm {
class FfmpegState;
}

namespace vm::proxy {

enum class HwEncoder : uint8_t { Videotoolbox = 0, Nvenc = 1, Qsv = 2, Amf = 3, Cpu = 4 };

// "Videotoolbox", "Nvenc", "Qsv", "Amf", "Cpu".
const char* hw_encoder_name(HwEncoder encoder);

// Managed state: empty until the detection thread stores its one choice.
class HwAccelState {
 public:
  // The stored encoder; Cpu while nothing is stored or when the lock is poisoned.
  HwEncoder current();
  // The detection thread's one write; nothing is stored when the lock is poisoned.
  void store(HwEncoder encoder);

 private:
  friend struct HwAccelStateTestAccess;
  Guarded<std::optional<HwEncoder>> choice_;
};

// Runs `ffmpeg -hide_banner -encoders` once (bounded) and answers the family to use: Cpu on
// this platform whatever the list holds, and also when FFmpeg cannot run. Never fails.
HwEncoder detect_hwaccel(const std::string& ffmpeg);

struct HwAccelStartupTiming {
  int attempts = 601;                            // asks of the FFmpeg registry
  std::chrono::milliseconds pause{500};          // between two asks
};

// The start-up thread's body: waits for the registry's FFmpeg path (Cpu when none came),
// detects, logs "[hwaccel] detected encoder: {}" and stores the choice.
void hwaccel_startup(const FfmpegState& ffmpeg, HwAccelState* state, HwAccelStartupTiming timing = {});

}  // namespace vm::proxy
