// The graphs and the argument list, character for character, at their edge cases.
#include <gtest/gtest.h>

#include "export/export_output/input_args.hpp"
#include "engines/ffmpeg/hdr_chain.hpp"
#include "support.hpp"
#include "export/video_export/export_graph.hpp"

namespace vm::video_export {
namespace {

// Two fixtures feed tests that compare ffmpeg filter text and argument vectors with literals, so a
// reordered option or a changed number format fails them even where ffmpeg would act the same. The
// band, main and audio pieces are checked apart, then build_export_args is checked to splice them
// into one list. Tests edit the returned struct directly, after read_export_config has run. The
// drawn width of 1279 and x of -20 come out as a picture 1278 wide at 0, and 250 frames at 25 fps
// as the 10.000 s duration.
ExportConfig config_1280() {
  Json j = test::base_config("/media/source.mp4", "/exports/out.mp4");
  j["width"] = 1280;
  j["height"] = 720;
  j["fps"] = 25;
  j["totalFrames"] = 250;
  j["bandY"] = 540;
  j["videoDrawX"] = -20;
  j["videoDrawWidth"] = 1279;
  j["videoDrawHeight"] = 720;
  j["bgColorR"] = 255;
  j["bgColorG"] = 0;
  j["bgColorB"] = 16;
  return read_export_config(j);
}

// The scroll limit of 3720 is the strip width less the viewport, 5000 - 1280. The zero
// playhead_width still yields a bar 1 pixel wide in the expected graphs.
BandLayout band_5000() {
  BandLayout b;
  b.meta = read_band_metadata(test::band_metadata(180, 1280, 0, 100, 0.25, 0, 3720));
  b.meta.playhead_width = 0;
  b.strip_width = 5000;
  b.folder = "/tmp/velmaris-export-1-abc";
  b.strip_path = b.folder + "/band_strip.rgba";
  return b;
}

// Scroll position in pixels: seconds times 100, held between 0 and 3720. The perspective filter's
// on-1 has to name the same frame as n in the crop, or the whole and fractional parts of the
// scroll would drift apart. Commas inside the expression are escaped because a bare comma ends a
// filter.
const std::string kX = "max(0\\,min((on-1)/25*100.000000000+0.000000000\\,3720))";
// The crop moves by whole pixels and the perspective shifts by the remainder. The crop takes 1281
// columns so that interpolation has a right-hand neighbour, and the last crop drops the extra one.
// Its offset stops at 3719 because 3719 + 1281 = 5000, the strip's edge; at the full scroll of
// 3720 the remainder is then 1, which the perspective makes up.
const std::string kSubPixelBand =
    "[1:v]loop=loop=-1:size=1:start=0,fps=25,format=rgba,crop=1281:180:min(floor(max(0\\,min(n/25*100.000000000+"
    "0.000000000\\,3720)))\\,3719):0,format=gbrp,perspective=x0=(" + kX + "-min(floor(" + kX + ")\\,3719)):x1=W+(" + kX +
    "-min(floor(" + kX + ")\\,3719)):x2=(" + kX + "-min(floor(" + kX + ")\\,3719)):x3=W+(" + kX + "-min(floor(" + kX +
    ")\\,3719)):sense=source:eval=frame:interpolation=linear,crop=1280:180:0:0[band]";
// Every main graph ends by splitting its result, so the file and the one-per-second preview
// pictures come from a single composition.
const std::string kPreview = "[outsrc]split=2[out][prebr];[prebr]fps=1,scale=1920:-1:flags=bicubic[preview]";

// The empty third argument means no colour conversion. The bar's x of 321 is floor(1280 × 0.25) +
// 1, and the background colour 255, 0, 16 is written as 0xFF0010.
TEST(ExportGraph, FlatBackgroundAndSubPixelWindow) {
  const ExportConfig c = config_1280();
  const BandLayout b = band_5000();
  EXPECT_EQ(band_graph(c, b), kSubPixelBand);
  EXPECT_EQ(main_graph(c, b, ""),
            "color=c=0xFF0010:s=1280x720:r=25:d=10.000[bg];[0:v]scale=1278:720,crop=1278:720:0:0[vid];"
            "[bg][vid]overlay=0:0[bgv];[bgv][band]overlay=0:540[comp];"
            "[comp]drawbox=x=321:y=540:w=1:h=180:c=0xFF0010@1:t=fill,fps=25,format=yuv420p[outsrc];" + kPreview);
}

TEST(ExportGraph, PlainCropWhenTheStripFitsTheViewport) {
  const ExportConfig c = config_1280();
  BandLayout b = band_5000();
  // Only the strip width changes while the metadata keeps its scroll limit of 3720, so the width
  // alone must select the fixed crop.
  b.strip_width = 1280;
  EXPECT_EQ(band_graph(c, b), "[1:v]loop=loop=-1:size=1:start=0,fps=25,crop=1280:180:0:0[band]");
}

// A long seek is split in two: the input seek stops 30 s short of the in point and the trim filter
// removes the rest, as 45.5 = 15.5 + 30. At 10 s there is no room for that margin, so the trim
// does all the work.
TEST(ExportGraph, RangeTrimAndSeek) {
  struct Case {
    double in_point;
    std::string seek, trim;
  };
  const std::vector<Case> cases = {
      {0, "", ""},
      {10, "", "[0:v]trim=start=10.000,setpts=PTS-10.000/TB[rangevideo];[rangevideo]scale="},
      {45.5, "15.500", "[0:v]trim=start=30.000,setpts=PTS-30.000/TB[rangevideo];[rangevideo]scale="},
  };
  for (const Case& k : cases) {
    ExportConfig c = config_1280();
    c.in_point = k.in_point;
    const auto seek = export_output::source_seek_args(source_seek(k.in_point));
    // The seek arguments are a flag and its value, so element 1 is the time; an empty list means
    // no seek at all.
    EXPECT_EQ(seek.empty() ? "" : seek[1], k.seek) << k.in_point;
    const std::string graph = main_graph(c, band_5000(), "");
    if (k.trim.empty())
      EXPECT_NE(graph.find("[bg];[0:v]scale=1278"), std::string::npos) << graph;
    else
      EXPECT_EQ(graph.rfind(k.trim.substr(0, k.trim.find(";") + 1), 0), 0u) << graph;
    // The trim chain must open the graph, but the background source comes between it and the scale
    // that reads [rangevideo], so the two halves of the expected text are looked up separately.
    if (!k.trim.empty()) EXPECT_NE(graph.find(k.trim.substr(k.trim.find(";") + 1)), std::string::npos) << graph;
  }
  // The test for zero is made on the number and not on its printed form: 0.0004 still produces a
  // seek, although it prints as 0.000.
  EXPECT_EQ(export_output::source_seek_args(0.0004), (std::vector<std::string>{"-ss", "0.000"}));
}

// The blurred background is made from the video itself, so the input is split and no colour source
// appears. The blur runs at an eighth of the size; 1080 / 8 = 135 becomes 136 to stay even.
TEST(ExportGraph, BlurredBackgroundAtFullHd) {
  ExportConfig c = config_1280();
  c.width = 1920;
  c.height = 1080;
  c.video_bg_blur = true;
  const std::string g = main_graph(c, band_5000(), "");
  EXPECT_EQ(g.substr(0, g.find("[vid]") + 5),
            "[0:v]split=2[vfg][vbg];[vbg]scale=1920:1080:force_original_aspect_ratio=increase,crop=1920:1080,scale=240:136,"
            "gblur=sigma=4,scale=1920:1080:flags=bicubic,fps=25[bg];[vfg]scale=1278:720,crop=1278:720:0:0[vid]");
}

// Width is settled before x: it is rounded down to even and held between 2 and the picture's 1278,
// then x is made even and limited to what is left. For x 5000 and width 641 the width becomes 640
// and x becomes 1278 - 640 = 638.
TEST(ExportGraph, CropClampsAndPictureSize) {
  struct Case {
    std::optional<uint32_t> x, w;
    std::string crop;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, ",crop=1278:720:0:0[vid]"},
      {std::nullopt, 1, ",crop=2:720:0:0[vid]"},
      {5000, 641, ",crop=640:720:638:0[vid]"},
      {11, 5000, ",crop=1278:720:0:0[vid]"},
      {11, 400, ",crop=400:720:10:0[vid]"},
  };
  for (const Case& k : cases) {
    ExportConfig c = config_1280();
    c.video_crop_x = k.x;
    c.video_crop_width = k.w;
    EXPECT_NE(main_graph(c, band_5000(), "").find("scale=1278:720" + k.crop), std::string::npos) << k.crop;
  }
}

TEST(ExportGraph, SidebarWatermarkAndBandScale) {
  ExportConfig c = config_1280();
  c.band_scale_y = 1.5;
  // The position is a percentage of the frame: 10% of 1280 is 128 and 5% of 720 is 36. A width of
  // 0 is raised to 1 pixel and an opacity of 1.7 is lowered to 1.
  c.watermark = WatermarkExportConfig{10, 5, 0, 1.7};
  BandLayout b = band_5000();
  // The sidebar scales with the band, 200 × 1.5 = 300, and pushes the band right by that amount.
  // Its image takes input 2, which moves the watermark to input 3.
  b.meta.sidebar_width = 200;
  b.sidebar_path = b.folder + "/sidebar.png";
  b.watermark_path = b.folder + "/watermark.png";
  EXPECT_NE(band_graph(c, b).find("crop=1280:180:0:0,scale=1920:270[band]"), std::string::npos);
  // P = floor(1480 × 0.25 × 1.5) = 555, bar 1 wide at 556, 270 high.
  EXPECT_EQ(main_graph(c, b, ""),
            "color=c=0xFF0010:s=1280x720:r=25:d=10.000[bg];[0:v]scale=1278:720,crop=1278:720:0:0[vid];"
            "[2:v]loop=loop=-1:size=1:start=0,fps=25,scale=300:270[sb];[bg][vid]overlay=0:0[bgv];"
            "[bgv][sb]overlay=0:540[bgvs];[bgvs][band]overlay=300:540[comp];"
            "[comp]drawbox=x=556:y=540:w=1:h=270:c=0xFF0010@1:t=fill[withph];"
            "[3:v]loop=loop=-1:size=1:start=0,fps=25,scale=1:-1,format=rgba,colorchannelmixer=aa=1.000[wm];"
            "[withph][wm]overlay=128:36,fps=25,format=yuv420p[outsrc];" + kPreview);
  c.band_scale_y = 1.0005;
  EXPECT_EQ(main_graph(c, b, "").find("scale=300"), std::string::npos);
  // A watermark config without the image, or the image without a config, draws none.
  b.watermark_path.reset();
  EXPECT_EQ(main_graph(c, b, "").find("[wm]"), std::string::npos);
  b.watermark_path = b.folder + "/watermark.png";
  c.watermark.reset();
  EXPECT_EQ(main_graph(c, b, "").find("[wm]"), std::string::npos);
}

TEST(ExportGraph, ColourConversionByTransfer) {
  using hdr::ColorTransfer;
  // The expected pieces begin with a comma because they are appended to a filter chain already
  // under way; hdr_to_bt709 returns the same chain without it.
  const std::string tonemap = ",format=gbrpf32le,tonemap=hable:desat=0,zscale=t=bt709:m=bt709:p=bt709,format=yuv420p";
  const std::string linear = ",zscale=t=linear:npl=203:matrixin=bt2020nc:primariesin=bt2020:transferin=";
  EXPECT_EQ(color_conversion(false, true, ColorTransfer::Pq), "");
  EXPECT_EQ(color_conversion(true, true, ColorTransfer::Pq), linear + "smpte2084" + tonemap);
  // An Sdr transfer on a source flagged for conversion is handled as PQ.
  EXPECT_EQ(color_conversion(true, true, ColorTransfer::Sdr), linear + "smpte2084" + tonemap);
  EXPECT_EQ(color_conversion(true, true, ColorTransfer::Hlg), linear + "arib-std-b67" + tonemap);
  // Bt2020_10 is converted in one zscale step, with no linear stage and no tone mapping.
  EXPECT_EQ(color_conversion(true, true, ColorTransfer::Bt2020_10),
            ",zscale=matrixin=bt2020nc:primariesin=bt2020:transferin=bt2020-10:m=bt709:p=bt709:t=bt709,format=yuv420p");
  // With the second flag false, zscale is not used. For PQ the frames are then only relabelled as
  // bt709, their values untouched, while Bt2020_12 goes through the colorspace filter.
  EXPECT_EQ(color_conversion(true, false, ColorTransfer::Pq),
            ",setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709,format=yuv420p");
  EXPECT_EQ(color_conversion(true, false, ColorTransfer::Bt2020_12), ",colorspace=all=bt709:iall=bt2020:format=yuv420p");
  // The thumbnails' JPEG keeps its matrix.
  EXPECT_EQ(hdr::hdr_to_bt709(ColorTransfer::Hlg, "bt470bg"),
            linear.substr(1) + "arib-std-b67,format=gbrpf32le,tonemap=hable:desat=0,zscale=t=bt709:m=bt470bg:p=bt709,format=yuv420p");
  // The conversion sits before the crop.
  ExportConfig c = config_1280();
  EXPECT_NE(main_graph(c, band_5000(), ",X").find("scale=1278:720,X,crop="), std::string::npos);
}

TEST(ExportAudio, StemMixesAndSourceTracks) {
  ExportConfig c = config_1280();
  const std::vector<std::string> encode{"-c:a", "aac", "-b:a", "192k", "-ac", "2", "-ar", "48000"};
  const auto with_encode = [&](std::vector<std::string> v) {
    v.insert(v.end(), encode.begin(), encode.end());
    return v;
  };
  // A stem mix with no stems and no original sound gives -an, an explicit request for no audio.
  // The second argument of audio_plan is the input index of the first stem.
  c.stem_mix = StemMixConfig{{}, false, 1, false};
  EXPECT_EQ(audio_plan(c, 2).args, (std::vector<std::string>{"-an"}));
  c.stem_mix = StemMixConfig{{{"/s/voice.wav", 1}}, false, 1, false};
  // A single source needs no amix, so its chain writes straight to [aout].
  AudioPlan one = audio_plan(c, 2);
  EXPECT_EQ(one.chains, "[2:a]volume=1.000,asetpts=PTS-STARTPTS[aout]");
  EXPECT_EQ(one.args, with_encode({"-map", "[aout]"}));
  c.in_point = 10;
  // Only the original is trimmed inside the graph; the stems are positioned by a -ss on their own
  // inputs. normalize=0 keeps amix from scaling the sources down, so the given volumes hold.
  c.stem_mix = StemMixConfig{{{"/s/a.wav", 0.5}, {"/s/b.wav", 2}}, true, 0.8, false};
  EXPECT_EQ(audio_plan(c, 2).chains,
            "[0:a]atrim=start=10.000,asetpts=PTS-10.000/TB,volume=0.800,aresample=48000:first_pts=0[s_original];"
            "[2:a]volume=0.500,asetpts=PTS-STARTPTS[s_stem0];[3:a]volume=2.000,asetpts=PTS-STARTPTS[s_stem1];"
            "[s_original][s_stem0][s_stem1]amix=inputs=3:duration=longest:normalize=0[aout]");
  c.stem_mix->silent = true;
  EXPECT_EQ(audio_plan(c, 2).args, (std::vector<std::string>{"-an"}));

  c.stem_mix.reset();
  c.in_point = 0;
  // Without a stem mix, source tracks are mapped directly and the volume is a plain -af. The
  // trailing question mark lets ffmpeg carry on when a track does not exist.
  c.audio_track_indices = {1, 3};
  EXPECT_EQ(audio_plan(c, 2).args, with_encode({"-map", "0:a:1?", "-map", "0:a:3?", "-af", "volume=1.000"}));
  c.video_volume = 0;
  EXPECT_EQ(audio_plan(c, 2).args, (std::vector<std::string>{"-an"}));
  c.video_volume = 1;
  c.audio_track_indices.clear();
  // No chosen track and no fallback gives an empty list, which differs from the -an that a zero
  // volume gives.
  EXPECT_TRUE(audio_plan(c, 2).args.empty());
  c.audio_fallback_to_first = true;
  EXPECT_EQ(audio_plan(c, 2).args, with_encode({"-map", "0:a:0?", "-af", "volume=1.000"}));
}

TEST(ExportArgs, VideoEncoderOptions) {
  ExportConfig c = config_1280();
  struct Case {
    std::string encoder, quality;
    uint32_t w, h, fps;
    std::optional<uint32_t> kbps;
    std::vector<std::string> args;
  };
  // A given bitrate replaces the quality setting, and an unknown encoder name falls back to
  // libx264. VideoToolbox gets a bitrate computed from the pixel rate: 1920 × 1080 × 30 × 0.1 is
  // 6220.8 kbit/s, written 6221k, while the small 320 × 240 case is raised to the 1000k minimum.
  const std::vector<Case> cases = {
      {"software", "high", 1280, 720, 25, std::nullopt, {"-c:v", "libx264", "-crf", "18", "-preset", "medium", "-pix_fmt", "yuv420p"}},
      {"libx264-like", "ultra", 1280, 720, 25, std::nullopt, {"-c:v", "libx264", "-crf", "14", "-preset", "medium", "-pix_fmt", "yuv420p"}},
      {"software", "low", 1280, 720, 25, 3000, {"-c:v", "libx264", "-b:v", "3000k", "-preset", "medium", "-pix_fmt", "yuv420p"}},
      {"videotoolbox", "medium", 1920, 1080, 30, std::nullopt, {"-c:v", "h264_videotoolbox", "-b:v", "6221k"}},
      {"videotoolbox", "low", 320, 240, 25, std::nullopt, {"-c:v", "h264_videotoolbox", "-b:v", "1000k"}},
      {"nvenc", "medium", 1280, 720, 25, 8000, {"-c:v", "h264_nvenc", "-rc", "vbr", "-b:v", "8000k", "-preset", "p4"}},
      {"nvenc", "low", 1280, 720, 25, std::nullopt, {"-c:v", "h264_nvenc", "-cq", "28", "-preset", "p4"}},
      {"amf", "medium", 1280, 720, 25, std::nullopt, {"-c:v", "h264_amf", "-quality", "balanced", "-qp_i", "23"}},
      {"amf", "medium", 1280, 720, 25, 500, {"-c:v", "h264_amf", "-rc", "vbr_peak", "-b:v", "500k"}},
      {"qsv", "high", 1280, 720, 25, std::nullopt, {"-c:v", "h264_qsv", "-global_quality", "18"}},
  };
  for (const Case& k : cases) {
    c.quality = k.quality;
    c.width = k.w;
    c.height = k.h;
    c.fps = k.fps;
    c.video_bitrate_kbps = k.kbps;
    EXPECT_EQ(video_codec_args(c, k.encoder), k.args) << k.encoder << " " << k.quality;
  }
}

// VideoToolbox needs no codec name, but qsv picks a decoder by codec and gives nothing for one it
// has no entry for, such as prores. Family names are case-sensitive.
TEST(ExportArgs, HardwareDecodingByFamily) {
  using export_output::hwaccel_input_args;
  EXPECT_EQ(hwaccel_input_args("videotoolbox", std::nullopt), (std::vector<std::string>{"-hwaccel", "videotoolbox"}));
  EXPECT_EQ(hwaccel_input_args("nvenc", std::string("h264")), (std::vector<std::string>{"-hwaccel", "cuda"}));
  EXPECT_TRUE(hwaccel_input_args("amf", std::string("h264")).empty());
  EXPECT_EQ(hwaccel_input_args("qsv", std::string("mpeg2video")), (std::vector<std::string>{"-c:v:0", "mpeg2_qsv"}));
  EXPECT_TRUE(hwaccel_input_args("qsv", std::string("prores")).empty());
  EXPECT_TRUE(hwaccel_input_args("QSV", std::string("h264")).empty());
  EXPECT_TRUE(hwaccel_input_args("software", std::string("h264")).empty());
}

TEST(ExportArgs, TheWholeListWithEveryInputWhitelisted) {
  ExportConfig c = config_1280();
  c.in_point = 45.5;
  c.quality = "high";
  // A path that looks like a concat URL must stay one untouched argument; concat is not among the
  // whitelisted protocols.
  c.stem_mix = StemMixConfig{{{"/s/a.wav", 1}, {"concat:/a|/b", 1}}, false, 1, false};
  c.watermark = WatermarkExportConfig{0, 0, 10, 0.5};
  BandLayout b = band_5000();
  b.meta.sidebar_width = 100;
  b.sidebar_path = b.folder + "/sidebar.png";
  b.watermark_path = b.folder + "/watermark.png";
  const auto args = build_export_args(c, b, "software", std::nullopt, "", "/tmp/velmaris-video-abc123.mp4");
  const std::vector<std::string> wl{"-protocol_whitelist", "file,pipe,crypto"};
  std::vector<std::string> want{"-nostdin", "-y", "-hide_banner", "-nostats", "-stats_period", "0.25", "-progress", "pipe:2",
                                "-ss", "15.500"};
  // ffmpeg applies input options to the next -i only, so the whitelist and any -ss have to be
  // repeated before each input. The raw strip also needs its format, size and rate spelled out,
  // since rawvideo has no header.
  const auto add = [&](std::vector<std::string> v) { want.insert(want.end(), v.begin(), v.end()); };
  add(wl);
  add({"-i", "/media/source.mp4", "-f", "rawvideo", "-pix_fmt", "rgba", "-video_size", "5000x180", "-framerate", "1"});
  add(wl);
  add({"-i", b.strip_path});
  add(wl);
  add({"-i", *b.sidebar_path});
  add(wl);
  add({"-i", *b.watermark_path, "-ss", "45.500"});
  add(wl);
  add({"-i", "/s/a.wav", "-ss", "45.500"});
  add(wl);
  // With sidebar and watermark at inputs 2 and 3, the stems begin at 4. The audio chains are
  // joined to the main graph with a semicolon, and -t appears twice because each output file takes
  // its own options.
  add({"-i", "concat:/a|/b", "-filter_complex", band_graph(c, b), "-filter_complex",
       main_graph(c, b, "") + ";[4:a]volume=1.000,asetpts=PTS-STARTPTS[s_stem0];[5:a]volume=1.000,asetpts=PTS-STARTPTS[s_stem1];"
                              "[s_stem0][s_stem1]amix=inputs=2:duration=longest:normalize=0[aout]",
       "-map", "[out]", "-map", "[aout]", "-c:a", "aac", "-b:a", "192k", "-ac", "2", "-ar", "48000", "-t", "10.000", "-r",
       "25", "-fps_mode", "cfr", "-c:v", "libx264", "-crf", "18", "-preset", "medium", "-pix_fmt", "yuv420p", "-movflags",
       "+faststart", "/tmp/velmaris-video-abc123.mp4", "-map", "[preview]", "-q:v", "6", "-f", "image2", "-t", "10.000",
       b.folder + "/preview/p-%06d.jpg"});
  EXPECT_EQ(args, want);
  // The image2 pattern gives % a meaning, so a percent sign in the folder is doubled while the one
  // in p-%06d stays single.
  EXPECT_EQ(preview_pattern("/tmp/50%/x"), "/tmp/50%%/x/p-%06d.jpg");
  // Stems start at input 2 without sidebar and watermark.
  b.sidebar_path.reset();
  b.watermark_path.reset();
  const auto plain = build_export_args(c, b, "qsv", std::string("h264"), "", "/o.mp4");
  // Eight global arguments come first, so the slice from 8 to 12 shows the hardware decoder and
  // the seek, both placed ahead of the source's -i.
  EXPECT_EQ(std::vector<std::string>(plain.begin() + 8, plain.begin() + 12),
            (std::vector<std::string>{"-c:v:0", "h264_qsv", "-ss", "15.500"}));
  bool found = false;
  for (const auto& a : plain) found = found || a.find("[2:a]volume") != std::string::npos;
  EXPECT_TRUE(found);
  c.in_point = 12.3456;
  const auto stems = build_export_args(c, b, "software", std::nullopt, "", "/o.mp4");
  // Times are rounded to milliseconds, 12.3456 to 12.346. The match is on a whole argument, so it
  // finds the stem's -ss value and not the trim inside the graph text.
  EXPECT_NE(std::find(stems.begin(), stems.end(), "12.346"), stems.end());
}

}  // namespace
}  // namespace vm::video_export
