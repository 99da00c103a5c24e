// Every family of the composition runs through FFmpeg's null output: the graphs are not only
// the right texts but graphs FFmpeg accepts, with the two -filter_complex linked by [band].
#include <gtest/gtest.h>
#include <unistd.h>

#include "media/proxy/probe.hpp"
#include "support.hpp"
#include "export/video_export/export_graph.hpp"

namespace vm::video_export {
namespace {

// Builds the export's argument list for several kinds of composition and has the real FFmpeg run
// it without writing a film. The suite encodes small SDR, HDR, sound and watermark files once; a
// test then makes a config and a band, changes what its case needs, and passes both to run_null.
// That helper flushes the band, swaps the film for the null muxer, and expects success and at
// least one preview file.
class FfmpegGraphFamilies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = new test::TempDir();
    const std::string dir = media_->path();
    test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=2", "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=2:sample_rate=48000", "-c:v", "libx264", "-preset", "ultrafast",
                      "-c:a", "aac", "-shortest", dir + "/sdr.mp4"});
    // setparams writes colour tags without converting the pixels. The tags are what the HDR test
    // needs, since it chooses the conversion from the transfer it probes.
    for (const auto& [name, trc] : {std::pair{"pq", "smpte2084"}, std::pair{"hlg", "arib-std-b67"}})
      test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=1", "-vf",
                        std::string("setparams=color_primaries=bt2020:colorspace=bt2020nc:color_trc=") + trc +
                            ",format=yuv420p10le",
                        "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error",
                        dir + "/" + name + ".mp4"});
    // At 44100 Hz against the source's 48000, the stem makes the mix bring two sample rates
    // together.
    test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=220:duration=2:sample_rate=44100", dir + "/stem.wav"});
    test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=64x32", "-frames:v", "1", dir + "/wm.png"});
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  static inline test::TempDir* media_ = nullptr;
  static std::string media(const std::string& name) { return media_->path() + "/" + name; }

  test::PrivateTemp temp;

  ExportConfig config(const std::string& source) {
    Json j = test::base_config(media(source), temp.path() + "/out.mp4");
    // Ten frames at 10 fps last one second, which fits the shortest clips of the suite, the HDR
    // ones.
    j["fps"] = 10;
    j["totalFrames"] = 10;
    j["videoDrawWidth"] = 320;
    j["videoDrawHeight"] = 180;
    return read_export_config(j);
  }

  // A band of 40 rows, viewport 320, in a strip of `strip` columns.
  std::unique_ptr<BandWriter> band(uint32_t sidebar, uint32_t range_len, double ratio = 0.3) {
    auto b = create_band_writer(read_band_metadata(test::band_metadata(40, 320, sidebar, 37.5, ratio, 0, range_len)));
    // One tile fills the whole range, so the strip holds known pixels wherever the window goes.
    write_tile(*b, test::tile_body(0, range_len, 40, {0, 200, 0, 255}));
    if (sidebar) write_sidebar(*b, std::vector<uint8_t>(uint64_t(sidebar) * 40 * 4, 128));
    return b;
  }

  // Runs the export's argument list with its main output sent to the null muxer.
  void run_null(const ExportConfig& c, BandWriter& b, const std::string& color = "") {
    // FFmpeg reads the strip from disk in another process, so the pixels have to be written out
    // first.
    ASSERT_EQ(b.flush(), 0);
    // The previews are a second output of the same command, and FFmpeg does not create missing
    // folders.
    std::filesystem::create_directories(b.folder + "/preview");
    std::vector<std::string> args = build_export_args(c, layout_of(b), "software", std::nullopt, color, "OUT");
    auto at = std::find(args.begin(), args.end(), "-movflags");
    ASSERT_NE(at, args.end());
    // Three arguments from -movflags on give way to the null output, at the same place, so the
    // output options before them still apply. erase returns the iterator to insert at, because the
    // old one is no longer valid.
    at = args.erase(at, at + 3);
    args.insert(at, {"-f", "null", "-"});
    SpawnOptions o;
    o.argv = ffmpeg_argv(test::system_ffmpeg().ffmpeg, args);
    const RunResult r = run_with_timeout(o, std::chrono::seconds(120));
    // FFmpeg's reason for stopping comes at the end of a long log, so the last 3000 bytes are
    // shown.
    ASSERT_TRUE(r.status && r.status->success()) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
    EXPECT_FALSE(test::list_names(b.folder + "/preview").empty());
  }
};

TEST_F(FfmpegGraphFamilies, FlatWithSubPixelWindowAndSourceAudio) {
  ExportConfig c = config("sdr.mp4");
  c.audio_track_indices = {0};
  auto b = band(0, 2000);
  // Makes sure the strip is wide enough for a moving window; otherwise the test would quietly
  // cover the plain crop instead.
  ASSERT_GT(b->strip_width, 320u + 1);
  run_null(c, *b);
}

TEST_F(FfmpegGraphFamilies, PlainCropBlurredBackgroundAndTrim) {
  ExportConfig c = config("sdr.mp4");
  c.video_bg_blur = true;
  c.in_point = 0.5;
  c.video_crop_x = 21;
  c.video_crop_width = 200;
  auto b = band(0, 1, 0.0);  // strip 1 + 320: a window position of at most 1 column
  ASSERT_EQ(b->flush(), 0);
  // The mapping goes before the file is shortened: touching a mapped page beyond the new end would
  // kill the process.
  b->unmap();
  b->strip_width = 320;  // no wider than the viewport: the plain crop
  // The file must match the narrower strip: 320 × 40 × 4 = 51200 bytes.
  ASSERT_EQ(::truncate(b->strip_path.c_str(), 320 * 40 * 4), 0);
  run_null(c, *b);
}

TEST_F(FfmpegGraphFamilies, SidebarWatermarkStemsAndScaledBand) {
  ExportConfig c = config("sdr.mp4");
  c.band_scale_y = 1.5;
  c.watermark = WatermarkExportConfig{70, 5, 20, 0.6};
  // One stem at 0.7 is mixed with the source's own sound at 0.8, so both audio inputs appear in
  // the graph.
  c.stem_mix = StemMixConfig{{{media("stem.wav"), 0.7}}, true, 0.8, false};
  auto b = band(60, 1500);
  b->watermark_path = media("wm.png");
  run_null(c, *b);
}

TEST_F(FfmpegGraphFamilies, HdrSourcesByTheirTaggedTransfer) {
  for (const auto& [file, tag] : {std::pair{"pq.mp4", "smpte2084"}, std::pair{"hlg.mp4", "arib-std-b67"}}) {
    const proxy::ProbedVideo probed = proxy::probe_video(media(file), test::system_ffmpeg().ffprobe);
    // If the encoder had dropped the tag, the graphs below would be built for another transfer
    // than the one under test.
    EXPECT_EQ(probed.color_transfer, tag);
    ExportConfig c = config(file);
    c.source_is_hdr = true;
    auto b = band(0, 800);
    // Both values of the second argument are run, since they may lead to different filter texts.
    run_null(c, *b, color_conversion(true, true, hdr::color_transfer_of(probed.color_transfer)));
    run_null(c, *b, color_conversion(true, false, hdr::color_transfer_of(probed.color_transfer)));
  }
}

}  // namespace
}  // namespace vm::video_export
