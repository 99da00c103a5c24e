// Which H.264 and HEVC encoders the FFmpeg in use can really run on this machine: each candidate
// encodes a tiny synthetic clip, and the answer is kept per FFmpeg executable for the process's
// life. The exports and shot detection read the same cached answer.
#pragma once
#include <chrono>
#include <string>

#include "velmaris/base/json.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::encoder_detection {

struct DetectedEncoders {
  bool videotoolbox = false;      // h264_videotoolbox
  bool videotoolbox_hevc = false;  // hevc_videotoolbox
  bool nvenc = false;             // h264_nvenc
  bool nvenc_hevc = false;        // hevc_nvenc
  bool amf = false;               // h264_amf
  bool amf_hevc = false;          // hevc_amf
  bool qsv = false;               // h264_qsv
  bool qsv_hevc = false;          // hevc_qsv
  bool software = false;          // libx264
  bool software_hevc = false;     // libx265
};
Json to_json(const DetectedEncoders& e);

// A probe starts FFmpeg and an encoder (about a second on a busy machine, libx265 spawning a
// thread pool): the bound leaves a loaded machine room, so a slow start never reads as "none".
inline constexpr std::chrono::seconds kEncoderProbeTimeout{20};

// True when FFmpeg encodes 0.1 s of black with `encoder` and exits 0 within `timeout` (a hung
// driver is killed and counts as false).
bool probe_ffmpeg_encoder(const std::string& ffmpeg, const std::string& encoder,
                          std::chrono::milliseconds timeout = kEncoderProbeTimeout);

// The cached answer for this FFmpeg path (compared as a path), probing the ten encoders on the
// first request. Blocking.
DetectedEncoders detect_video_encoders_cached(const std::string& ffmpeg);

}  // namespace vm::encoder_detection

namespace vm {
void register_encoder_commands(host::CommandTable& table);
}  // namespace vm
