// The dubbed-video export after its command's entry: encoder detection, the encoder and its
// decoding, the preview folder, staging, the FFmpeg run with live preview frames, publication.
#pragma once
#include <string>

#include "export/dub_export/dub_run.hpp"
#include "export/dub_export/video_args.hpp"
#include "velmaris/host/events.hpp"

namespace vm::dub_export {

inline constexpr const char* kPreviewFrameEvent = "dub-export:preview-frame";

struct DubVideoTools {
  std::string ffmpeg;
  std::string ffprobe;  // "" when FFprobe is not known: a QSV encoder then fails with `ffprobe_error`
  std::string ffprobe_error;
};

// The export, its ticket held by the caller. `cache_dir` is the application cache folder, whose
// "dub-export-preview" holds the preview frames while FFmpeg runs. Throws DubExportError (or the
// probe's and the staging's texts) with the command's answer; "annulé" when cancelled.
void export_dub_video(host::EventBus& events, DubExportState& state, const DubVideoTools& tools,
                      DubVideoExportConfig c, const std::string& cache_dir);

}  // namespace vm::dub_export
