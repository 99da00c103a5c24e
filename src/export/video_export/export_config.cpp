/*
 * Turns the JSON record of a band export into an ExportConfig. read_export_config hands
 * host::read_record one table that pairs each JSON key with the field it fills, and the stem mix
 * and the watermark are filled from smaller tables of the same kind. Some entries name their own
 * reader, such as read_u8 or read_i32, which throw JsonError rather than narrow a value that does
 * not fit.
 */
#include "export/video_export/export_config.hpp"

#include <limits>

#include "velmaris/host/arg_fields.hpp"

namespace vm::video_export {

using host::ArgField;
using host::Presence;

namespace {

// T must have a range that fits in int64_t, because the signed check below casts both of its
// limits to that type; with uint64_t the upper limit would turn into -1.
template <class T>
T read_integer(const Json& v, const char* type) {
  if (!v.is_number_integer()) throw JsonError("invalid type: " + json_type_text(v) + ", expected " + type);
  // Unsigned values are compared as uint64_t first, since one above the int64_t maximum would turn
  // negative in the signed path. For u8, 255 passes and 300 throws.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      throw JsonError("invalid value: integer `" + v.dump() + "`, expected " + type);
    return static_cast<T>(u);
  }
  const int64_t i = v.get<int64_t>();
  if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) || i > static_cast<int64_t>(std::numeric_limits<T>::max()))
    throw JsonError("invalid value: integer `" + v.dump() + "`, expected " + type);
  return static_cast<T>(i);
}

// An explicit null counts as "not given"; any other value goes through the plain u32 reader.
std::optional<uint32_t> opt_u32(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return host::read_u32(v);
}

WatermarkExportConfig read_watermark(const Json& v) {
  WatermarkExportConfig w;
  host::read_record(v, {"WatermarkExportConfig"},
                    {{"xPct", w.x_pct}, {"yPct", w.y_pct}, {"widthPct", w.width_pct}, {"opacity", w.opacity}});
  return w;
}

StemMixEntry read_stem(const Json& v) {
  StemMixEntry e;
  host::read_record(v, {"StemMixEntry"}, {{"filePath", e.file_path}, {"volume", e.volume}});
  return e;
}

StemMixConfig read_stem_mix(const Json& v) {
  StemMixConfig m;
  host::read_record(v, {"StemMixConfig"},
                    {{"stems", m.stems, [](const Json& j) { return host::read_list(j, read_stem); }},
                     {"useOriginalAudio", m.use_original_audio},
                     {"originalVolume", m.original_volume},
                     {"silent", m.silent}});
  return m;
}

}  // namespace

uint8_t read_u8(const Json& v) { return read_integer<uint8_t>(v, "u8"); }
int32_t read_i32(const Json& v) { return read_integer<int32_t>(v, "i32"); }

ExportConfig read_export_config(const Json& v) {
  // The record starts from the struct's defaults, so an optional key that read_record leaves alone
  // keeps its default, 1.0 for bandScaleY. A field added to ExportConfig also stays at its default
  // until it gets an entry here.
  ExportConfig c;
  const auto opt = Presence::Optional;
  host::read_record(
      v, {"ExportConfig"},
      {{"videoSourcePath", c.video_source_path},
       {"outputPath", c.output_path},
       {"width", c.width},
       {"height", c.height},
       {"fps", c.fps},
       {"encoder", c.encoder},
       {"quality", c.quality},
       {"videoBitrateKbps", c.video_bitrate_kbps, opt_u32, opt},
       {"videoVolume", c.video_volume},
       {"totalFrames", c.total_frames},
       {"inPoint", c.in_point},
       {"bandHeight", c.band_height},
       {"bandY", c.band_y},
       {"videoDrawX", c.video_draw_x, read_i32},
       {"videoDrawY", c.video_draw_y, read_i32},
       {"videoDrawWidth", c.video_draw_width},
       {"videoDrawHeight", c.video_draw_height},
       {"videoCropX", c.video_crop_x, opt_u32, opt},
       {"videoCropY", c.video_crop_y, opt_u32, opt},
       {"videoCropWidth", c.video_crop_width, opt_u32, opt},
       {"videoCropHeight", c.video_crop_height, opt_u32, opt},
       {"bgColorR", c.bg_color_r, read_u8},
       {"bgColorG", c.bg_color_g, read_u8},
       {"bgColorB", c.bg_color_b, read_u8},
       {"videoBgBlur", c.video_bg_blur, opt},
       {"audioTrackIndices", c.audio_track_indices, [](const Json& j) { return host::read_list(j, host::read_u32); }},
       {"audioFallbackToFirst", c.audio_fallback_to_first, opt},
       {"sourceIsHdr", c.source_is_hdr, opt},
       {"bandScaleY", c.band_scale_y, opt},
       {"stemMix", c.stem_mix, [](const Json& j) { return std::optional<StemMixConfig>(read_stem_mix(j)); }, opt},
       {"watermark", c.watermark, [](const Json& j) { return std::optional<WatermarkExportConfig>(read_watermark(j)); },
        opt}});
  return c;
}

}  // namespace vm::video_export
