/*
 * Reads a clip request, checks it and turns it into an FFmpeg argument list. The checks and the
 * command both take their times from clip_start and clip_duration, so the range that was accepted
 * is the range that is cut. Building the list does not repeat the checks; they have to come before
 * it.
 */
#include "export/video_clip/clip_args.hpp"

#include <cmath>

#include "export/export_output/input_args.hpp"
#include "export/export_output/settings_reader.hpp"
#include "engines/ffmpeg/decimals.hpp"
#include "storage/project/project_id.hpp"
#include "velmaris/host/arg_fields.hpp"

namespace vm::video_clip {

using ffmpeg_text::decimals;

VideoClipArgs read_video_clip_args(const Json& v) {
  VideoClipArgs a;
  host::read_record(v, {"VideoClipArgs", true},
                    {{"projectId", a.project_id},
                     {"srcPath", a.src_path},
                     {"destFilename", a.dest_filename},
                     {"startSec", a.start_sec},
                     {"endSec", a.end_sec},
                     {"sourceIsHdr", a.source_is_hdr}});
  return a;
}

void check_clip_range(const VideoClipArgs& a) {
  using export_output::SettingError;
  // Finiteness is tested before length, because an infinite end would pass the length test.
  if (!std::isfinite(a.start_sec)) throw SettingError("startSec", "un temps fini est attendu");
  if (!std::isfinite(a.end_sec)) throw SettingError("endSec", "un temps fini est attendu");
  // The length is measured after the start is raised to 0: -5 to 3 gives 3 seconds, while -5 to -1
  // gives 0 and is refused.
  if (!(clip_duration(a) > 0)) throw SettingError("endSec", "la fin doit venir après le début");
}

void check_clip_against_source(const VideoClipArgs& a, const export_output::SourceFacts& source) {
  // An unknown duration skips the check. A start equal to the duration is refused, as nothing
  // would remain to cut; the end is not compared.
  if (source.duration_sec && clip_start(a) >= *source.duration_sec)
    throw export_output::SettingError("startSec", "le début est au-delà de la fin de la vidéo (" +
                                                      decimals(*source.duration_sec) + " s)");
}

double clip_start(const VideoClipArgs& a) { return a.start_sec < 0 ? 0.0 : a.start_sec; }

double clip_duration(const VideoClipArgs& a) {
  const double d = a.end_sec - clip_start(a);
  // Also turns NaN into 0, since the comparison is then false.
  return d > 0 ? d : 0.0;
}

std::optional<std::string> dest_filename_error(std::string_view name) {
  // ".." is refused anywhere in the name, so "a..b.mp4" fails too.
  const bool refused = name.empty() || name == "." || name.find_first_of("/\\") != std::string_view::npos ||
                       name.find("..") != std::string_view::npos || storage::has_control_character(name);
  if (!refused) return std::nullopt;
  return "invalid dest_filename: " + storage::id_text(name);
}

std::vector<std::string> clip_video_encoder_args(bool hdr, proxy::HwEncoder encoder) {
  using proxy::HwEncoder;
  // HDR has two outcomes: every encoder other than Videotoolbox, hardware ones included, ends up
  // with libx265.
  if (hdr) {
    if (encoder == HwEncoder::Videotoolbox)
      return {"-c:v", "hevc_videotoolbox", "-profile:v", "main10", "-q:v", "65", "-pix_fmt", "p010le",
              "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-tag:v", "hvc1"};
    return {"-c:v", "libx265", "-preset", "medium", "-crf", "20", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1"};
  }
  switch (encoder) {
    case HwEncoder::Videotoolbox:
      return {"-c:v", "h264_videotoolbox", "-q:v", "62", "-pix_fmt", "yuv420p"};
    case HwEncoder::Nvenc:
      return {"-c:v", "h264_nvenc", "-preset", "p5", "-rc", "vbr", "-cq", "20", "-pix_fmt", "yuv420p"};
    case HwEncoder::Qsv:
      return {"-c:v", "h264_qsv", "-global_quality", "20", "-pix_fmt", "nv12"};
    case HwEncoder::Amf:
      return {"-c:v", "h264_amf", "-rc", "cqp", "-qp_i", "20", "-qp_p", "20", "-pix_fmt", "yuv420p"};
    case HwEncoder::Cpu:
      // Leaves the switch for the software options at the end of the function.
      break;
  }
  return {"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p"};
}

std::vector<std::string> build_clip_args(const VideoClipArgs& a, proxy::HwEncoder encoder, const std::string& output) {
  std::vector<std::string> args{"-y", "-nostdin", "-hide_banner"};
  for (auto& w : export_output::local_input_whitelist()) args.push_back(w);
  args.push_back("-i");
  args.push_back(a.src_path);
  // Placed after "-i", "-ss" decodes and discards up to the start, so a late start takes longer.
  // "-t" is a length: 10 to 25 gives 15. The "?" lets a source without audio through, whereas the
  // video stream is required.
  args.insert(args.end(), {"-ss", decimals(clip_start(a)), "-t", decimals(clip_duration(a)), "-map", "0:v:0", "-map",
                           "0:a?"});
  for (auto& s : clip_video_encoder_args(a.source_is_hdr, encoder)) args.push_back(std::move(s));
  // Audio is converted only when its layout is not one of those listed. "pipe:2" puts the progress
  // lines on the error output among the diagnostics, so the reader has to tell them apart.
  args.insert(args.end(), {"-af", "aformat=channel_layouts=mono|stereo|5.1|7.1", "-c:a", "aac", "-b:a", "256k", "-sn",
                           "-movflags", "+faststart", "-progress", "pipe:2", "-nostats", output});
  return args;
}

}  // namespace vm::video_clip
