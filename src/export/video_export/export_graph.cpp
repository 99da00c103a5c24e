/*
 * Builds the FFmpeg command line of a band export as plain text, without running anything.
 * build_export_args lists the inputs and joins band_graph, main_graph, audio_plan and the codec
 * options around them. The pieces meet only through input numbers and labels such as [band],
 * [out], [aout] and [preview], so a change in input order or in a label must be made on both
 * sides. Both video graphs take their pixel values from geometry(), which keeps the band, sidebar
 * and playhead aligned.
 */
#include "export/video_export/export_graph.hpp"

#include <cmath>
#include <cstdio>

#include "export/export_output/input_args.hpp"

namespace vm::video_export {

namespace {

using std::to_string;

std::string hex_color(uint8_t r, uint8_t g, uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", r, g, b);
  return buf;
}

// Clears the lowest bit, so 641 becomes 640; yuv420p stores chroma at half size, which suits even
// dimensions.
uint32_t even(uint32_t v) { return v & ~1u; }

double duration_of(const ExportConfig& c) {
  // Zero fps gives a length of 0 instead of an infinity or NaN that would end up in the argument
  // text.
  return c.fps == 0 ? 0.0 : static_cast<double>(c.total_frames) / static_cast<double>(c.fps);
}

// The derived values of the graphs, in one place.
struct Geometry {
  uint32_t bhs, sbws, vws, px, pwb, mx, cw, mx2, vx, vy, dw, dh, cwd, chd, cx, cy, bw, bhb;
  double offset;
};

// Without a wanted size the whole drawn size is kept. The result is at least 2 and, for an even
// drawn size of 2 or more, never exceeds it: wanted 701 in a drawn 640 gives 640.
uint32_t crop_size(const std::optional<uint32_t>& wanted, uint32_t drawn) {
  const uint32_t c = wanted.value_or(drawn);
  if (c < 2) return 2;
  return std::min(even(c), std::max(drawn, 2u));
}

// Keeps the crop inside the picture: with 640 drawn and a size of 600, a wanted origin of 101 is
// rounded to 100 and then limited to 40.
uint32_t crop_origin(const std::optional<uint32_t>& wanted, uint32_t drawn, uint32_t size) {
  if (!wanted) return 0;
  return std::min(even(*wanted), drawn > size ? drawn - size : 0u);
}

Geometry geometry(const ExportConfig& c, const BandLayout& band) {
  const BandMetadata& m = band.meta;
  const double s = c.band_scale_y;
  Geometry g{};
  g.bhs = saturate_u32(std::round(m.band_height * s));
  g.sbws = saturate_u32(std::round(m.sidebar_width * s));
  g.vws = saturate_u32(std::round(m.viewport_width * s));
  const double whole = static_cast<double>(uint64_t(m.viewport_width) + m.sidebar_width);
  // The ratio runs over viewport and sidebar together, added in 64 bits so the sum cannot wrap.
  // The bar is then centred on that pixel: for p = 960, a 2-pixel bar starts at 960 and a 4-pixel
  // bar at 959.
  const uint32_t p = saturate_u32(std::floor(whole * m.playhead_ratio * s));
  g.pwb = std::max(m.playhead_width, 1u);
  g.px = saturate_u32(std::max(std::round(p + 1.0 - g.pwb / 2.0), 0.0));
  // The in point is turned into pixels before range_start is taken off, so range_start is a pixel
  // position: 10 s at 100 px/s with a start of 400 gives 600.
  g.offset = std::max(c.in_point * m.pixels_per_second - m.range_start, 0.0);
  const uint32_t sw = band.strip_width, vw = m.viewport_width;
  // The crop is one column wider than the viewport so that a fractional position has a neighbour
  // to blend with. For a 5000-pixel strip and a 1920-pixel viewport, mx is 3080, cw 1921 and mx2
  // 3079; at the far end the crop stops at 3079 and the remaining shift is 1.
  g.mx = sw > vw ? sw - vw : 0;
  g.cw = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(vw) + 1, sw));
  g.mx2 = sw > g.cw ? sw - g.cw : 0;
  g.vx = static_cast<uint32_t>(std::max(c.video_draw_x, 0));
  g.vy = static_cast<uint32_t>(std::max(c.video_draw_y, 0));
  g.dw = even(c.video_draw_width);
  g.dh = even(c.video_draw_height);
  g.cwd = crop_size(c.video_crop_width, g.dw);
  g.chd = crop_size(c.video_crop_height, g.dh);
  g.cx = crop_origin(c.video_crop_x, g.dw, g.cwd);
  g.cy = crop_origin(c.video_crop_y, g.dh, g.chd);
  // The blur works at about an eighth of the output size, always even and at least 2: 1920x1080
  // gives 240x136.
  g.bw = 2 * std::max(1u, (c.width + 15) / 16);
  g.bhb = 2 * std::max(1u, (c.height + 15) / 16);
  return g;
}

bool scaled(const ExportConfig& c) { return std::fabs(c.band_scale_y - 1.0) > 0.001; }

// The window position as an FFmpeg expression of the frame number `v` (commas escaped).
std::string position(const std::string& v, const ExportConfig& c, const BandLayout& band, const Geometry& g) {
  return "max(0\\,min(" + v + "/" + to_string(c.fps) + "*" + fixed(band.meta.pixels_per_second, 9) + "+" +
         fixed(g.offset, 9) + "\\," + to_string(g.mx) + "))";
}

bool draws_watermark(const ExportConfig& c, const BandLayout& band) { return c.watermark && band.watermark_path; }

}  // namespace

BandLayout layout_of(const BandWriter& band) {
  return {band.meta, band.strip_width, band.folder, band.strip_path, band.sidebar_path, band.watermark_path};
}

// The buffer holds even the largest double, 309 digits before the point, with the 3 or 9 decimals
// used here.
std::string fixed(double v, int decimals) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

uint32_t saturate_u32(double v) {
  // The negated test also sends NaN to 0. Both limits are checked before the cast, because
  // converting an out-of-range double to an integer is undefined.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// The input seek stops 30 s early, in whole milliseconds, and range_trim gives the rest to cut in
// the filters. An in point of 45.25 seeks to 15.25 and trims 30; one of 12 seeks to 0 and trims
// 12.
double source_seek(double in_point) { return std::round(std::max(in_point - 30.0, 0.0) * 1000.0) / 1000.0; }
double range_trim(double in_point) { return std::max(in_point - source_seek(in_point), 0.0); }

// The result is empty or starts with a comma, so callers can append it directly to a scale filter.
std::string color_conversion(bool source_is_hdr, bool zscale, hdr::ColorTransfer transfer) {
  if (!source_is_hdr) return "";
  if (zscale) return "," + hdr::hdr_to_bt709(transfer, "bt709");
  if (transfer == hdr::ColorTransfer::Bt2020_10 || transfer == hdr::ColorTransfer::Bt2020_12)
    return "," + hdr::bt2020_to_bt709(transfer, false);
  return std::string(",") + hdr::kRetagBt709 + ",format=yuv420p";
}

std::string band_graph(const ExportConfig& c, const BandLayout& band) {
  const Geometry g = geometry(c, band);
  const std::string bh = to_string(band.meta.band_height), vw = to_string(band.meta.viewport_width);
  std::string window;
  // A strip no wider than the viewport has nowhere to scroll, so its window stays at 0.
  if (g.mx == 0) {
    window = "crop=" + vw + ":" + bh + ":0:0";
  } else {
    const std::string mx2 = to_string(g.mx2);
    // crop counts frames from 0 in n, while perspective counts them from 1 in on; the -1 makes
    // both filters use the same position. Crop takes the whole pixels and perspective shifts by
    // the remainder, recomputed for each frame because of eval=frame.
    const std::string xn = position("n", c, band, g), xo = position("(on-1)", c, band, g);
    const std::string whole = "min(floor(" + xn + ")\\," + mx2 + ")";
    const std::string frac = "(" + xo + "-min(floor(" + xo + ")\\," + mx2 + "))";
    window = "format=rgba,crop=" + to_string(g.cw) + ":" + bh + ":" + whole + ":0,format=gbrp,perspective=x0=" + frac +
             ":x1=W+" + frac + ":x2=" + frac + ":x3=W+" + frac +
             ":sense=source:eval=frame:interpolation=linear,crop=" + vw + ":" + bh + ":0:0";
  }
  const std::string scale = scaled(c) ? ",scale=" + to_string(g.vws) + ":" + to_string(g.bhs) : "";
  return "[1:v]loop=loop=-1:size=1:start=0,fps=" + to_string(c.fps) + "," + window + scale + "[band]";
}

std::string main_graph(const ExportConfig& c, const BandLayout& band, const std::string& color) {
  const Geometry g = geometry(c, band);
  const std::string F = to_string(c.fps), W = to_string(c.width), H = to_string(c.height);
  const double t = range_trim(c.in_point);
  // Cuts what the early seek left before the in point and moves the timestamps back by the same
  // amount, so the range starts at 0.
  const std::string trim = t > 0 ? "[0:v]trim=start=" + fixed(t, 3) + ",setpts=PTS-" + fixed(t, 3) + "/TB[rangevideo];" : "";
  std::string picture_label = t > 0 ? "[rangevideo]" : "[0:v]";
  std::string split, background;
  if (c.video_bg_blur) {
    // A filter label can be consumed only once, so the picture is split to serve as both
    // foreground and blurred background.
    split = picture_label + "split=2[vfg][vbg];";
    background = "[vbg]scale=" + W + ":" + H + ":force_original_aspect_ratio=increase,crop=" + W + ":" + H + ",scale=" +
                 to_string(g.bw) + ":" + to_string(g.bhb) + color + ",gblur=sigma=4,scale=" + W + ":" + H +
                 ":flags=bicubic,fps=" + F + "[bg];";
    picture_label = "[vfg]";
  } else {
    background = "color=c=0x" + hex_color(c.bg_color_r, c.bg_color_g, c.bg_color_b) + ":s=" + W + "x" + H + ":r=" + F +
                 ":d=" + fixed(duration_of(c), 3) + "[bg];";
  }
  const std::string crop = ",crop=" + to_string(g.cwd) + ":" + to_string(g.chd) + ":" + to_string(g.cx) + ":" + to_string(g.cy);
  const std::string picture =
      picture_label + "scale=" + to_string(g.dw) + ":" + to_string(g.dh) + color + crop + "[vid]";
  const std::string vx = to_string(g.vx), vy = to_string(g.vy), band_y = to_string(c.band_y);
  std::string composition;
  if (band.sidebar_path) {
    const std::string sidebar_scale = scaled(c) ? ",scale=" + to_string(g.sbws) + ":" + to_string(g.bhs) : "";
    // The band starts where the scaled sidebar ends; without a sidebar it starts at 0.
    composition = split + background + picture + ";[2:v]loop=loop=-1:size=1:start=0,fps=" + F + sidebar_scale +
                  "[sb];[bg][vid]overlay=" + vx + ":" + vy + "[bgv];[bgv][sb]overlay=0:" + band_y +
                  "[bgvs];[bgvs][band]overlay=" + to_string(g.sbws) + ":" + band_y + "[comp]";
  } else {
    composition = split + background + picture + ";[bg][vid]overlay=" + vx + ":" + vy + "[bgv];[bgv][band]overlay=0:" +
                  band_y + "[comp]";
  }
  const BandMetadata& m = band.meta;
  const std::string bar = "[comp]drawbox=x=" + to_string(g.px) + ":y=" + band_y + ":w=" + to_string(g.pwb) +
                          ":h=" + to_string(g.bhs) + ":c=0x" +
                          hex_color(m.playhead_color[0], m.playhead_color[1], m.playhead_color[2]) + "@1:t=fill";
  const std::string preview = "[outsrc]split=2[out][prebr];[prebr]fps=1,scale=1920:-1:flags=bicubic[preview]";
  std::string tail;
  if (draws_watermark(c, band)) {
    const WatermarkExportConfig& w = *c.watermark;
    const uint32_t wmw = std::max(saturate_u32(std::round(c.width * w.width_pct / 100.0)), 1u);
    const uint32_t wmx = saturate_u32(std::round(c.width * w.x_pct / 100.0));
    const uint32_t wmy = saturate_u32(std::round(c.height * w.y_pct / 100.0));
    const double a = std::min(std::max(w.opacity, 0.0), 1.0);
    // Must match the input order of build_export_args: source 0, strip 1, then the sidebar if
    // there is one, then the watermark.
    const std::string index = band.sidebar_path ? "3" : "2";
    tail = bar + "[withph];[" + index + ":v]loop=loop=-1:size=1:start=0,fps=" + F + ",scale=" + to_string(wmw) +
           ":-1,format=rgba,colorchannelmixer=aa=" + fixed(a, 3) + "[wm];[withph][wm]overlay=" + to_string(wmx) + ":" +
           to_string(wmy) + ",fps=" + F + ",format=yuv420p[outsrc];" + preview;
  } else {
    tail = bar + ",fps=" + F + ",format=yuv420p[outsrc];" + preview;
  }
  return trim + composition + ";" + tail;
}

std::string source_audio_filter(double in_point, double seek, double volume) {
  const double t = std::max(in_point - seek, 0.0);
  std::string out;
  if (t > 0) out = "atrim=start=" + fixed(t, 3) + ",asetpts=PTS-" + fixed(t, 3) + "/TB,";
  return out + "volume=" + fixed(volume, 3);
}

std::string source_audio_mix_filter(double in_point, double seek, double volume) {
  // first_pts=0 pads or trims the start, so a track that begins late keeps its place in the mix.
  return source_audio_filter(in_point, seek, volume) + ",aresample=48000:first_pts=0";
}

// A stem mix takes over completely: track indices and video_volume are then ignored.
// first_stem_input must be the number of inputs placed before the stems.
AudioPlan audio_plan(const ExportConfig& c, uint32_t first_stem_input) {
  static const std::vector<std::string> kEncode{"-c:a", "aac", "-b:a", "192k", "-ac", "2", "-ar", "48000"};
  AudioPlan plan;
  const double seek = source_seek(c.in_point);
  if (c.stem_mix) {
    const StemMixConfig& mix = *c.stem_mix;
    if (mix.silent) {
      plan.args = {"-an"};
      return plan;
    }
    std::vector<std::string> chains, labels;
    if (mix.use_original_audio) {
      chains.push_back("[0:a]" + source_audio_mix_filter(c.in_point, seek, mix.original_volume) + "[s_original]");
      labels.push_back("[s_original]");
    }
    for (size_t i = 0; i < mix.stems.size(); ++i) {
      const std::string label = "[s_stem" + to_string(i) + "]";
      // Stems need no atrim, because their inputs are already sought to the in point.
      chains.push_back("[" + to_string(first_stem_input + i) + ":a]volume=" + fixed(mix.stems[i].volume, 3) +
                       ",asetpts=PTS-STARTPTS" + label);
      labels.push_back(label);
    }
    if (chains.empty()) {
      plan.args = {"-an"};
      return plan;
    }
    if (chains.size() == 1) {
      // A single chain needs no mixer; its final label, found by the last bracket, is replaced by
      // [aout].
      chains[0] = chains[0].substr(0, chains[0].rfind('[')) + "[aout]";
    } else {
      std::string all;
      for (const auto& l : labels) all += l;
      // normalize=0 keeps the volumes as set instead of lowering them according to the number of
      // inputs.
      chains.push_back(all + "amix=inputs=" + to_string(labels.size()) + ":duration=longest:normalize=0[aout]");
    }
    for (size_t i = 0; i < chains.size(); ++i) plan.chains += (i ? ";" : "") + chains[i];
    plan.args = {"-map", "[aout]"};
    plan.args.insert(plan.args.end(), kEncode.begin(), kEncode.end());
    return plan;
  }
  // The empty plan adds no audio option; as the output maps [out] explicitly, FFmpeg picks no
  // audio by itself.
  if (c.audio_track_indices.empty() && !c.audio_fallback_to_first) return plan;
  if (c.video_volume <= 0.0001) {
    plan.args = {"-an"};
    return plan;
  }
  if (c.audio_track_indices.empty()) {
    plan.args = {"-map", "0:a:0?"};
  } else {
    for (uint32_t i : c.audio_track_indices) {
      plan.args.push_back("-map");
      // Each index becomes its own output track, and the question mark lets FFmpeg skip a missing
      // one.
      plan.args.push_back("0:a:" + to_string(i) + "?");
    }
  }
  plan.args.push_back("-af");
  plan.args.push_back(source_audio_filter(c.in_point, seek, c.video_volume));
  plan.args.insert(plan.args.end(), kEncode.begin(), kEncode.end());
  return plan;
}

std::vector<std::string> video_codec_args(const ExportConfig& c, const std::string& encoder) {
  const std::string& q = c.quality;
  // An unknown quality falls to the last value, 14, just as an unknown encoder ends up at libx264.
  // A given bitrate replaces the quality setting.
  const std::string tier = q == "low" ? "28" : q == "medium" ? "23" : q == "high" ? "18" : "14";
  const std::optional<std::string> k =
      c.video_bitrate_kbps ? std::optional<std::string>(to_string(*c.video_bitrate_kbps) + "k") : std::nullopt;
  if (encoder == "videotoolbox") {
    if (k) return {"-c:v", "h264_videotoolbox", "-b:v", *k};
    const double bpp = q == "low" ? 0.06 : q == "medium" ? 0.1 : q == "high" ? 0.15 : 0.2;
    // 1920x1080 at 30 fps in "high" gives 9331k; small pictures are raised to 1000k. The product
    // is computed in double, so it cannot wrap.
    const double rate = std::round(double(c.width) * c.height * c.fps * bpp / 1000.0);
    const uint64_t r = std::max<uint64_t>(static_cast<uint64_t>(std::max(rate, 0.0)), 1000);
    return {"-c:v", "h264_videotoolbox", "-b:v", to_string(r) + "k"};
  }
  if (encoder == "nvenc") {
    if (k) return {"-c:v", "h264_nvenc", "-rc", "vbr", "-b:v", *k, "-preset", "p4"};
    return {"-c:v", "h264_nvenc", "-cq", tier, "-preset", "p4"};
  }
  if (encoder == "amf") {
    if (k) return {"-c:v", "h264_amf", "-rc", "vbr_peak", "-b:v", *k};
    return {"-c:v", "h264_amf", "-quality", "balanced", "-qp_i", tier};
  }
  if (encoder == "qsv") {
    if (k) return {"-c:v", "h264_qsv", "-b:v", *k};
    return {"-c:v", "h264_qsv", "-global_quality", tier};
  }
  if (k) return {"-c:v", "libx264", "-b:v", *k, "-preset", "medium", "-pix_fmt", "yuv420p"};
  return {"-c:v", "libx264", "-crf", tier, "-preset", "medium", "-pix_fmt", "yuv420p"};
}

std::string preview_pattern(const std::string& preview_folder) {
  std::string out;
  for (char ch : preview_folder) {
    out += ch;
    // The image2 muxer reads % as the start of a number pattern, so one in the folder name is
    // doubled.
    if (ch == '%') out += '%';
  }
  return out + "/p-%06d.jpg";
}

std::vector<std::string> build_export_args(const ExportConfig& c, const BandLayout& band, const std::string& encoder,
                                           const std::optional<std::string>& qsv_codec, const std::string& color,
                                           const std::string& output_path) {
  std::vector<std::string> a{"-nostdin", "-y", "-hide_banner", "-nostats", "-stats_period", "0.25", "-progress", "pipe:2"};
  const auto add = [&a](const std::vector<std::string>& more) { a.insert(a.end(), more.begin(), more.end()); };
  // Input options apply only to the next -i, so the whitelist is repeated for each file.
  const auto input = [&](const std::string& path) {
    add(export_output::local_input_whitelist());
    add({"-i", path});
  };
  add(export_output::hwaccel_input_args(encoder, qsv_codec));
  add(export_output::source_seek_args(source_seek(c.in_point)));
  input(c.video_source_path);
  add({"-f", "rawvideo", "-pix_fmt", "rgba", "-video_size",
       to_string(band.strip_width) + "x" + to_string(band.meta.band_height), "-framerate", "1"});
  input(band.strip_path);
  uint32_t inputs = 2;
  if (band.sidebar_path) {
    input(*band.sidebar_path);
    ++inputs;
  }
  // Added even when the settings hold no watermark; the count still rises, so the stem numbers
  // stay right.
  if (band.watermark_path) {
    input(*band.watermark_path);
    ++inputs;
  }
  if (c.stem_mix) {
    for (const StemMixEntry& stem : c.stem_mix->stems) {
      add({"-ss", fixed(c.in_point, 3)});
      input(stem.file_path);
    }
  }
  const AudioPlan audio = audio_plan(c, inputs);
  std::string graph = main_graph(c, band, color);
  if (!audio.chains.empty()) graph += ";" + audio.chains;
  add({"-filter_complex", band_graph(c, band), "-filter_complex", graph, "-map", "[out]"});
  add(audio.args);
  const std::string d = fixed(duration_of(c), 3);
  // The looped still images never end, so -t sets the length. The preview output needs its own -t,
  // because output options apply to one output only.
  add({"-t", d, "-r", to_string(c.fps), "-fps_mode", "cfr"});
  add(video_codec_args(c, encoder));
  add({"-movflags", "+faststart", output_path});
  add({"-map", "[preview]", "-q:v", "6", "-f", "image2", "-t", d, preview_pattern(band.folder + "/preview")});
  return a;
}

}  // namespace vm::video_export
