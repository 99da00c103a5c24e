/*
 * Chooses the video encoder and fills in its options. The ladder lists candidates in order of
 * preference, the first available one wins, and the quality row then supplies a bitrate or a CRF
 * suited to the codec family that was really chosen. hwaccel_for works afterwards on the finished
 * options, reading the encoder name from their second element, so "-c:v" and the name must stay
 * first.
 */
#include "export/dub_export/video_encoder.hpp"

#include <cmath>

#include "export/export_output/input_args.hpp"

namespace vm::dub_export {

namespace {

struct QualityRow {
  const char* x265_crf;
  const char* x264_crf;
  double hevc_bpp;
  double h264_bpp;
};

// A lower CRF means better quality, while more bits per pixel does. HEVC gets fewer bits than
// H.264 in each row because it compresses better.
QualityRow quality_row(const std::string& q) {
  if (q == "low") return {"28", "28", 0.045, 0.06};
  if (q == "medium") return {"25", "23", 0.07, 0.1};
  if (q == "ultra") return {"18", "14", 0.14, 0.2};
  return {"21", "18", 0.1, 0.15};
}

void fill(std::vector<std::string>& options, const std::string& rate, const std::string& crf) {
  // Only an element that is wholly the placeholder is replaced, so a placeholder inside a longer
  // option would reach FFmpeg as it is.
  for (auto& o : options) {
    if (o == "{rate}") o = rate;
    if (o == "{crf}") o = crf;
  }
}

}  // namespace

std::vector<LadderRung> dub_video_ladder(const encoder_detection::DetectedEncoders& f, bool hevc) {
  std::vector<LadderRung> rungs;
  if (hevc) {
    rungs = {
        {f.videotoolbox_hevc, {"-c:v", "hevc_videotoolbox", "-b:v", "{rate}", "-tag:v", "hvc1"}},
        {f.nvenc_hevc, {"-c:v", "hevc_nvenc", "-rc", "vbr", "-b:v", "{rate}", "-preset", "p5", "-tag:v", "hvc1"}},
        {f.amf_hevc, {"-c:v", "hevc_amf", "-rc", "vbr_peak", "-b:v", "{rate}", "-tag:v", "hvc1"}},
        {f.qsv_hevc, {"-c:v", "hevc_qsv", "-b:v", "{rate}", "-tag:v", "hvc1"}},
        {f.software_hevc, {"-c:v", "libx265", "-crf", "{crf}", "-preset", "medium", "-tag:v", "hvc1"}},
    };
  }
  rungs.push_back({f.videotoolbox, {"-c:v", "h264_videotoolbox", "-b:v", "{rate}"}});
  rungs.push_back({f.nvenc, {"-c:v", "h264_nvenc", "-rc", "vbr", "-b:v", "{rate}", "-preset", "p4"}});
  // This rung is marked available without any detection, so the search always ends with an
  // encoder.
  rungs.push_back({true, {"-c:v", "libx264", "-crf", "{crf}", "-preset", "medium", "-pix_fmt", "yuv420p"}});
  return rungs;
}

uint64_t dub_video_rate_kbps(double fps, uint32_t width, uint32_t height, double bits_per_pixel) {
  // Starting from a double keeps the product out of 32-bit integer arithmetic. For 1920×1080 at 30
  // fps and 0.15 bits per pixel the result is 9331 kbit/s.
  const double f = fps > 1 ? fps : 1.0;
  const double rate = std::round(f * width * height * bits_per_pixel / 1000.0);
  return rate < 2000 ? 2000 : static_cast<uint64_t>(rate);
}

std::vector<std::string> dub_video_encoder_args(const encoder_detection::DetectedEncoders& found, uint32_t width,
                                                uint32_t height, const std::string& quality, double fps,
                                                const std::string& codec, std::optional<uint32_t> fixed_kbps) {
  if (codec == "copy") return {"-c:v", "copy"};
  const QualityRow row = quality_row(quality);
  // Codec texts other than "copy" and "h264", "auto" included, start on the HEVC rungs.
  const bool hevc_ladder = codec != "h264";
  std::vector<std::string> options;
  size_t index = 0;
  for (const LadderRung& rung : dub_video_ladder(found, hevc_ladder)) {
    if (rung.available) {
      options = rung.options;
      break;
    }
    ++index;
  }
  // Must equal the number of HEVC rungs in dub_video_ladder. Index 4 is libx265 and index 5
  // already h264_videotoolbox, which needs the H.264 column.
  const size_t hevc_rungs = hevc_ladder ? 5 : 0;
  const bool is_hevc = index < hevc_rungs;
  const std::string rate =
      std::to_string(dub_video_rate_kbps(fps, width, height, is_hevc ? row.hevc_bpp : row.h264_bpp)) + "k";
  fill(options, rate, is_hevc ? row.x265_crf : row.x264_crf);
  if (fixed_kbps && *fixed_kbps != 0) {
    const std::string fixed = std::to_string(*fixed_kbps) + "k";
    bool replaced = false;
    // Rate-based encoders only have their value swapped. If no "-b:v" exists, the CRF pair is
    // rewritten, so "-crf" "21" with 8000 becomes "-b:v" "8000k".
    for (size_t i = 0; i + 1 < options.size() && !replaced; ++i)
      if (options[i] == "-b:v") options[i + 1] = fixed, replaced = true;
    for (size_t i = 0; i + 1 < options.size() && !replaced; ++i)
      if (options[i] == "-crf") options[i] = "-b:v", options[i + 1] = fixed, replaced = true;
  }
  return options;
}

std::vector<std::string> hwaccel_for(const std::vector<std::string>& encoder_options, const std::string& source_codec) {
  if (encoder_options.size() < 2) return {};
  const std::string& name = encoder_options[1];
  for (const char* family : {"videotoolbox", "nvenc", "qsv", "amf"})
    if (name.find(family) != std::string::npos)
      return export_output::hwaccel_input_args(
          family, source_codec.empty() ? std::nullopt : std::optional<std::string>(source_codec));
  return {};
}

}  // namespace vm::dub_export
