// One band video export run: from a pending job (config and band data) to a published MP4 —
// encoder choice, strip shrink, graphs and arguments, one supervised FFmpeg with progress and
// preview events, removal of the working folder, publication beside the destination.
#pragma once
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "export/export_output/source_facts.hpp"
#include "velmaris/base/json.hpp"
#include "velmaris/host/events.hpp"
#include "export/video_export/export_state.hpp"

namespace vm::video_export {

// The run's failure; what() is the command's error text ("cancelled" for a cancel).
struct ExportRunError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct RunTools {
  std::string ffmpeg;
  std::string ffprobe;
  bool zscale = false;
};

// A render of `totalFrames` at `fps` stays within the source: at most its duration × fps plus
// one frame (a config asking 2³² − 1 frames at 1 i/s renders for ever otherwise), and neither
// is 0. Throws export_output::SettingError naming the field.
void check_frames_against_source(const ExportConfig& c, const export_output::SourceFacts& source);

// The run of `run_video_export`. The source is probed first (a FIFO refused at once, the frames
// bounded).
// Emits "video-export-encoder", "video-export-downscale-progress", "video-export-progress" and
// "video-export-preview-frame". Throws ExportRunError.
void run_video_export(host::EventBus& events, SidecarHandle job, const std::shared_ptr<std::atomic<bool>>& cancel,
                        const RunTools& tools);

// The "video-export-progress" payload of one -progress block; exposed for tests.
Json progress_payload(uint32_t current, uint32_t total, std::optional<float> fps, std::optional<float> speed,
                      std::optional<uint64_t> total_size);
// The frame reached at `out_time` seconds of a total_frames / fps render.
uint32_t frame_at(double out_time, uint32_t total_frames, uint32_t fps);

}  // namespace vm::video_export
