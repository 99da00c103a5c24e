#include "export/dub_export/video_export.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "export/dub_export/audio_export.hpp"
#include "export/dub_export/video_encoder.hpp"
#include "media/encoder_detection/encoders.hpp"
#include "export/export_output/input_args.hpp"
#include "storage/project/errors.hpp"
#include "velmaris/base/text.hpp"
#include "export/video_export/preview_watcher.hpp"

namespace vm::dub_export {

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Removes the preview folder when the run is over, whichever way it ends; the watcher, declared
// after it, is stopped and joined first.
struct PreviewFolder {
  std::string path;
  ~PreviewFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The sound of the video (the same base, range and takes) as the dub audio export renders it,
// for the first pass of a normalised export.
DubAudioExportConfig sound_of(const DubVideoExportConfig& c) {
  DubAudioExportConfig a;
  a.scope = c.audio_scope == "voices" ? "voices" : "mix";
  a.base_stem_path = c.base_stem_path;
  a.source_path = c.source_path;
  a.takes = c.takes;
  a.duration_sec = c.duration_sec;
  // The base is cut to the range as the video's is; a negative start counts as 0.
  a.start_sec = std::max(c.start_sec.value_or(0.0), 0.0);
  a.loudnorm = true;
  return a;
}

}  // namespace

void export_dub_video(host::EventBus& events, DubExportState& state, const DubVideoTools& tools,
                      DubVideoExportConfig c, const std::string& cache_dir) {
  // Detection may take up to ten trial encodes and cannot be interrupted: a cancel sent meanwhile
  // is answered as soon as it ends.
  const encoder_detection::DetectedEncoders found = encoder_detection::detect_video_encoders_cached(tools.ffmpeg);
  state.throw_if_cancelled();
  const std::string codec = effective_codec(c);
  std::vector<std::string> encoder =
      dub_video_encoder_args(found, c.width, c.height, c.quality, c.fps, codec, c.video_bitrate_kbps);
  std::vector<std::string> hwaccel;
  if (codec != "copy") {
    std::string source_codec;
    if (encoder.size() >= 2 && ends_with(encoder[1], "_qsv")) {
      if (tools.ffprobe.empty()) throw DubExportError(tools.ffprobe_error);
      try {
        source_codec = export_output::probe_export_video_codec(tools.ffprobe, c.source_path);
      } catch (const std::runtime_error& e) {
        throw DubExportError(e.what());
      }
      state.throw_if_cancelled();
    }
    hwaccel = hwaccel_for(encoder, source_codec);
  }

  PreviewFolder preview{cache_dir + "/dub-export-preview"};
  {
    std::error_code ec;
    std::filesystem::remove_all(preview.path, ec);
    std::filesystem::create_directories(preview.path, ec);
    if (ec) throw DubExportError("preview dir: " + storage::io_error_text(std::system_error(ec)));
  }
  export_output::ExportOutput output = stage_dub_output(c.out_path, false);
  const std::string destination = c.out_path;
  c.out_path = lossy_utf8(output.path());
  RunExtras extras;
  std::optional<std::string> loudness;
  if (c.loudnorm && c.audio_scope != "none") {
    loudness = measure_loudness(events, state, tools.ffmpeg, sound_of(c), "video");
    extras.percent_from = 50;
  }
  DubVideoCommand cmd =
      build_dub_video_command(c, std::move(encoder), std::move(hwaccel), preview.path, MixRoad::Premix, loudness);

  {
    video_export::WatcherGuard watcher = video_export::start_preview_watcher(
        preview.path, nullptr, [&events](const std::string& path, uint32_t index) {
          try {
            events.emit(kPreviewFrameEvent, Json{{"path", path}, {"index", index}});
          } catch (...) {
            // a failed emission only loses that preview
          }
        });
    extras.premix = std::move(cmd.mix.premix);
    run_ffmpeg_with_progress(events, state, tools.ffmpeg, cmd.args, "video", c.duration_sec, std::move(extras));
  }
  cmd.script.reset();
  std::error_code ec;
  std::filesystem::remove_all(preview.path, ec);
  publish_dub_output(std::move(output), destination, *state.cancel_flag());
}

}  // namespace vm::dub_export
