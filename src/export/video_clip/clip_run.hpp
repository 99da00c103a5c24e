// One clip extraction: FFmpeg with the machine's encoder family, then the software encoder when
// that attempt fails; position reports become "video-clip-progress" events.
#pragma once
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>

#include "media/proxy/hwaccel.hpp"
#include "velmaris/host/events.hpp"
#include "export/video_clip/clip_args.hpp"

namespace vm::video_clip {

// The failure of the last attempt; what() is the command's answer.
struct ClipError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kClipDiagnosticLines = 40;

// The output path, or nullopt when `cancel` stopped it. A cancelled or failed run deletes the
// output file. Throws ClipError: "Lancement de FFmpeg impossible: {}", "FFmpeg a échoué
// (extraction de l'extrait).\n{last 40 diagnostic lines}" or the supervisor's texts.
// The run of `run_video_clip_extract`.
std::optional<std::string> run_ffmpeg_clip(const VideoClipArgs& args, const std::string& output,
                                           const std::atomic<bool>& cancel, host::EventBus& events,
                                           const std::string& ffmpeg, proxy::HwEncoder encoder);

}  // namespace vm::video_clip
