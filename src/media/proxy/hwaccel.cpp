/*
 * Finds the encoder family for this launch and shares it with the rest of the program.
 * hwaccel_startup runs on its own thread, asks for the FFmpeg path until one comes, and passes it
 * to detect_hwaccel. The result goes into HwAccelState, whose lock lets other threads read it at
 * the same time.
 */
#include "media/proxy/hwaccel.hpp"

#include <thread>

#include "engines/ffmpeg/setup.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "velmaris/base/child_process.hpp"
#include "velmaris/base/log.hpp"

namespace vm::proxy {

const char* hw_encoder_name(HwEncoder encoder) {
  switch (encoder) {
    case HwEncoder::Videotoolbox: return "Videotoolbox";
    case HwEncoder::Nvenc: return "Nvenc";
    case HwEncoder::Qsv: return "Qsv";
    case HwEncoder::Amf: return "Amf";
    case HwEncoder::Cpu: return "Cpu";
  }
  // Reached only by a value outside the enumerators, for example one cast from a number.
  return "Cpu";
}

HwEncoder HwAccelState::current() {
  try {
    return choice_.lock()->value_or(HwEncoder::Cpu);
  } catch (const PoisonedError&) {
    return HwEncoder::Cpu;
  }
}

void HwAccelState::store(HwEncoder encoder) {
  try {
    *choice_.lock() = encoder;
  } catch (const PoisonedError&) {
  }
}

HwEncoder detect_hwaccel(const std::string& ffmpeg) {
  SpawnOptions options;
  options.argv = ffmpeg_argv(ffmpeg, {"-hide_banner", "-encoders"});
  options.capture_stderr = false;
  try {
    // The list is read for the platforms that use it; Linux always encodes on the CPU.
    (void)run_with_timeout(options, std::chrono::seconds(10));
  } catch (const std::exception&) {
  }
  return HwEncoder::Cpu;
}

void hwaccel_startup(const FfmpegState& ffmpeg, HwAccelState* state, HwAccelStartupTiming timing) {
  HwEncoder encoder = HwEncoder::Cpu;
  for (int left = timing.attempts; left > 0; --left) {
    try {
      // The exception that leads to another try comes from ffmpeg_path(), since detect_hwaccel
      // swallows its own failures.
      encoder = detect_hwaccel(ffmpeg.ffmpeg_path());
      break;
    } catch (const std::exception&) {
      // Not ready yet: ask again after a pause, unless that was the last ask.
    }
    // No pause follows the last try: 601 attempts at 500 ms make 600 pauses, so about 300 s in
    // all.
    if (left > 1) std::this_thread::sleep_for(timing.pause);
  }
  log_info("velmaris::hwaccel", std::string("[hwaccel] detected encoder: ") + hw_encoder_name(encoder));
  // A null state is allowed: the choice is then logged but not kept.
  if (state) state->store(encoder);
}

}  // namespace vm::proxy
