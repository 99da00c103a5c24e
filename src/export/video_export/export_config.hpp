// The record that describes one band video export, as the interface sends it to
// start_video_export, and its strict reader.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmaris/base/json.hpp"

namespace vm::video_export {

struct WatermarkExportConfig {
  double x_pct = 0, y_pct = 0, width_pct = 0, opacity = 0;
};

struct StemMixEntry {
  std::string file_path;
  double volume = 0;
};

struct StemMixConfig {
  std::vector<StemMixEntry> stems;
  bool use_original_audio = false;
  double original_volume = 0;
  bool silent = false;
};

struct ExportConfig {
  std::string video_source_path;
  std::string output_path;
  uint32_t width = 0, height = 0, fps = 0;
  std::string encoder;
  std::string quality;
  std::optional<uint32_t> video_bitrate_kbps;
  double video_volume = 0;
  uint32_t total_frames = 0;
  double in_point = 0;
  uint32_t band_height = 0;  // accepted; the run takes the band data's height
  uint32_t band_y = 0;
  int32_t video_draw_x = 0, video_draw_y = 0;
  uint32_t video_draw_width = 0, video_draw_height = 0;
  std::optional<uint32_t> video_crop_x, video_crop_y, video_crop_width, video_crop_height;
  uint8_t bg_color_r = 0, bg_color_g = 0, bg_color_b = 0;
  bool video_bg_blur = false;
  std::vector<uint32_t> audio_track_indices;
  bool audio_fallback_to_first = false;
  bool source_is_hdr = false;
  double band_scale_y = 1.0;
  std::optional<StemMixConfig> stem_mix;
  std::optional<WatermarkExportConfig> watermark;
};

// Throws vm::JsonError with the strict reader's texts ("missing field `bgColorB`", ...).
ExportConfig read_export_config(const Json& v);

// Integer readers in the strict reader's words ("invalid value: integer `300`, expected u8").
uint8_t read_u8(const Json& v);
int32_t read_i32(const Json& v);

}  // namespace vm::video_export
