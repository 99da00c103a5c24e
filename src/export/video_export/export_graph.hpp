// The composition of a band video export, all inside FFmpeg: the derived geometry, the band
// graph (the scrolling window cut out of the strip, with sub-pixel smoothing) and the main graph
// (background, picture, sidebar, band, playhead, watermark, the preview branch, the audio
// chains), and the complete argument list with the video encoder options.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/ffmpeg/hdr_chain.hpp"
#include "export/video_export/band_data.hpp"
#include "export/video_export/export_config.hpp"

namespace vm::video_export {

// What the graphs and arguments read of the band data, after any shrink.
struct BandLayout {
  BandMetadata meta;
  uint32_t strip_width = 0;
  std::string folder;
  std::string strip_path;
  std::optional<std::string> sidebar_path;
  std::optional<std::string> watermark_path;
};
BandLayout layout_of(const BandWriter& band);

// Number texts of the graphs and arguments.
std::string fixed(double v, int decimals);
// Saturated into 0..4,294,967,295, then truncated (NaN gives 0).
uint32_t saturate_u32(double v);

// The seek S the source is opened at (up to 30 s before the in point, to the millisecond) and
// the trim T decoded past it.
double source_seek(double in_point);
double range_trim(double in_point);

// The colour conversion piece C (starts with a comma, or empty): for an HDR source, the
// conversion of its transfer with zscale, else a re-tag to BT.709.
std::string color_conversion(bool source_is_hdr, bool zscale, hdr::ColorTransfer transfer);

// The first filter graph, ending in [band].
std::string band_graph(const ExportConfig& c, const BandLayout& band);
// The second filter graph without the audio chains, ending in [out] and [preview].
std::string main_graph(const ExportConfig& c, const BandLayout& band, const std::string& color);

struct AudioPlan {
  std::string chains;             // appended to the main graph after a ";" when not empty
  std::vector<std::string> args;  // the audio options of the argument list
};
// first_stem_input: the input index of the first stem (the "-i" count before it).
AudioPlan audio_plan(const ExportConfig& c, uint32_t first_stem_input);
std::string source_audio_filter(double in_point, double seek, double volume);
std::string source_audio_mix_filter(double in_point, double seek, double volume);

std::vector<std::string> video_codec_args(const ExportConfig& c, const std::string& encoder);

// The whole list, "-nostdin" first; `qsv_codec` is the probed source codec for "qsv".
std::vector<std::string> build_export_args(const ExportConfig& c, const BandLayout& band, const std::string& encoder,
                                           const std::optional<std::string>& qsv_codec, const std::string& color,
                                           const std::string& output_path);

// The preview pattern: the preview folder with "%" written "%%", then "/p-%06d.jpg".
std::string preview_pattern(const std::string& preview_folder);

}  // namespace vm::video_export
