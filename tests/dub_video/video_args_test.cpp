// The dubbed video's command line: inputs by audio scope, the base range, the video chain and
// the preview output, copy mode, and the record as the interface sends it.
#include <gtest/gtest.h>

#include "export/dub_export/video_args.hpp"

namespace vm::dub_export {
namespace {

using Args = std::vector<std::string>;
// In ffmpeg an input option holds for the next -i alone, so the expected commands repeat this pair
// before each file input. The generated silence, a lavfi input, goes without it.
const Args kWhitelist{"-protocol_whitelist", "file,pipe,crypto"};
const Args kX264{"-c:v", "libx264", "-crf", "28", "-preset", "medium", "-pix_fmt", "yuv420p"};

// A 20 second export with one take. The take's 1500, 200 and 1.0f come back in the filter as
// adelay=1500, atrim=start=0.200 and volume=1.000.
DubVideoExportConfig config(std::optional<double> start, const std::string& scope, const std::string& codec = "h264") {
  DubVideoExportConfig c;
  c.source_path = "/v/source.mov";
  c.out_path = "/tmp/velmaris-video-abc.mp4";
  c.takes = {DubTakeInput{"/r/take1.wav", 1500, 200, 0, 1.0f, 0.0f}};
  c.duration_sec = 20;
  c.width = 1920;
  c.height = 1080;
  c.fps = 25;
  c.codec = codec;
  c.audio_scope = scope;
  c.start_sec = start;
  return c;
}

// Joins the pieces in order into one flat list, so a comparison with the whole command also
// catches an argument that moved.
Args cat(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The take's input number depends on the base: 1 when the base is the source's own sound, 2 when a
// stem or generated silence takes input 1. The text runs on into [dbase], so it matches only if
// the base label follows the take's chain directly.
std::string take_chain(unsigned input) {
  return "[" + std::to_string(input) +
         ":a]atrim=start=0.200,asetpts=PTS-STARTPTS,adelay=1500:all=1,volume=1.000,"
         "aformat=sample_rates=48000:channel_layouts=stereo[da0];[dbase]";
}

// With a lead of 30, a start of 100 seeks to 70. The file then begins 30 seconds before the range,
// which the filters cut as 30 to 50.
TEST(DubVideoArgs, SourceSoundFromAHundredSeconds) {
  const DubVideoArgs a = build_dub_video_args(config(100, "mix"), kX264, {}, "/c/dub-export-preview", 30, MixRoad::Reference);
  // The mix part comes from build_mix_filter itself, so this comparison proves how the three parts
  // are joined, not what the mix says. The take_chain check below covers that.
  const std::string graph =
      "[0:a:0]atrim=start=30.000:end=50.000,asetpts=PTS-30.000/TB,aresample=48000:first_pts=0[dbase_range];" +
      build_mix_filter("[dbase_range]", 1, config(100, "mix").takes, false) +
      ";[0:v:0]trim=start=30.000:end=50.000,setpts=PTS-30.000/TB,split=2[venc][vprevin];"
      "[vprevin]fps=3,scale=480:-2[vprev]";
  // ffmpeg applies maps and codec options to the next output path. The [vprev] map and its image
  // options must therefore stand after the mp4 path, or they would belong to the video file.
  EXPECT_EQ(a.args, cat({{"-y", "-ss", "70.000"}, kWhitelist, {"-i", "/v/source.mov"}, kWhitelist,
                         {"-i", "/r/take1.wav", "-filter_complex", graph, "-map", "[venc]", "-map", "[aout]"}, kX264,
                         {"-c:a", "aac", "-b:a", "256k", "-movflags", "+faststart", "/tmp/velmaris-video-abc.mp4", "-map",
                          "[vprev]", "-q:v", "6", "-f", "image2", "/c/dub-export-preview/p-%06d.jpg"}}));
  EXPECT_NE(graph.find(take_chain(1)), std::string::npos);
}

// Only the source is seeked. The stem is opened from its beginning, so its trim keeps the absolute
// times 100 to 120 while the picture uses 30 to 50.
TEST(DubVideoArgs, BaseStemIsNotSeeked) {
  DubVideoExportConfig c = config(100, "mix");
  c.base_stem_path = "/s/me.wav";
  c.audio_bitrate_kbps = 32;
  const DubVideoArgs a = build_dub_video_args(c, kX264, {"-hwaccel", "cuda"}, "/c/p", 30, MixRoad::Reference);
  // Thirteen arguments reach as far as the stem's path. The decoding options must come before the
  // source's -i to apply to it.
  EXPECT_EQ(Args(a.args.begin(), a.args.begin() + 13),
            cat({{"-y", "-hwaccel", "cuda", "-ss", "70.000"}, kWhitelist, {"-i", "/v/source.mov"}, kWhitelist,
                 {"-i", "/s/me.wav"}}));
  // rfind with position 0 finds a match only at the very start, so comparing with 0 means "begins
  // with".
  EXPECT_EQ(a.graph.rfind("[1:a]atrim=start=100.000:end=120.000,asetpts=PTS-100.000/TB,aresample=48000:first_pts=0"
                          "[dbase_range];",
                          0),
            0u);
  EXPECT_NE(a.graph.find(take_chain(2)), std::string::npos);
  // The 32 kbps asked for is raised to 64.
  EXPECT_NE(std::find(a.args.begin(), a.args.end(), "64k"), a.args.end());
}

TEST(DubVideoArgs, ScopesAndCopyMode) {
  // Voices: the silent base, whatever the stem; no base range.
  DubVideoExportConfig voices = config(std::nullopt, "voices");
  voices.base_stem_path = "/s/me.wav";
  voices.audio_bitrate_kbps = 500;
  const DubVideoArgs v = build_dub_video_args(voices, kX264, {}, "/c/p", 30, MixRoad::Reference);
  // Without a start there is no -ss. anullsrc never ends by itself, so -t 20.000 bounds it to the
  // duration.
  EXPECT_EQ(Args(v.args.begin(), v.args.begin() + 11),
            cat({{"-y"}, kWhitelist, {"-i", "/v/source.mov", "-f", "lavfi", "-t", "20.000", "-i",
                                      "anullsrc=channel_layout=stereo:sample_rate=48000"}}));
  // The silence goes straight into the mix as [1:a], with the take as input 2. No [dbase_range]
  // chain comes first, since silence has no range to cut.
  EXPECT_EQ(v.graph.rfind(build_mix_filter("[1:a]", 2, voices.takes, false) + ";[0:v:0]trim=start=0.000:end=20.000", 0),
            0u);
  // The 500 kbps asked for is lowered to 320.
  EXPECT_NE(std::find(v.args.begin(), v.args.end(), "320k"), v.args.end());

  // Copy mode without sound: the stream copied, no filter, no preview output.
  const DubVideoArgs copy = build_dub_video_args(config(std::nullopt, "none", "copy"), {"-c:v", "copy"}, {}, "/c/p", 30,
                                                 MixRoad::Reference);
  // The whole list is compared, which also proves that neither the configured take nor a
  // -filter_complex slips in.
  EXPECT_EQ(copy.args, cat({{"-y"}, kWhitelist,
                            {"-i", "/v/source.mov", "-map", "0:v:0", "-c:v", "copy", "-an", "-movflags", "+faststart",
                             "/tmp/velmaris-video-abc.mp4"}}));
  EXPECT_TRUE(copy.graph.empty());

  // Copy mode with sound: only the audio is filtered; durationSec bounds the base range.
  const DubVideoArgs copy_mix = build_dub_video_args(config(std::nullopt, "mix", "copy"), {"-c:v", "copy"}, {}, "/c/p",
                                                     30, MixRoad::Reference);
  EXPECT_EQ(copy_mix.graph.rfind("[0:a:0]atrim=start=0.000:end=20.000,", 0), 0u);
  // ffmpeg cannot copy a stream and filter it at once, so the picture must stay out of the graph,
  // and with it the preview made from it.
  EXPECT_EQ(copy_mix.graph.find("[0:v:0]"), std::string::npos);
  EXPECT_EQ(std::find(copy_mix.args.begin(), copy_mix.args.end(), "[vprev]"), copy_mix.args.end());

  // "none" with takes: no take input, no sound; the video chain alone.
  const DubVideoArgs none = build_dub_video_args(config(10, "none"), kX264, {}, "/c/p", 30, MixRoad::Reference);
  EXPECT_EQ(std::find(none.args.begin(), none.args.end(), "/r/take1.wav"), none.args.end());
  EXPECT_NE(std::find(none.args.begin(), none.args.end(), "-an"), none.args.end());
  // A start of 10 lies inside the 30 second lead, so nothing is seeked and the trim uses the plain
  // times, 10 to 10 + 20.
  EXPECT_EQ(none.graph.rfind("[0:v:0]trim=start=10.000:end=30.000,setpts=PTS-10.000/TB", 0), 0u);
  EXPECT_EQ(none.args[1], kWhitelist[0]);  // start 10: no seek

  // Copy with a start is H.264 with a trim and the preview; -5 counts as 0.
  DubVideoExportConfig copy_start = config(-5, "none", "copy");
  // The presence of a start decides, not its value: -5 is counted as 0 and still turns copy into
  // h264.
  EXPECT_EQ(effective_codec(copy_start), "h264");
  EXPECT_FALSE(copy_mode(copy_start));
  const DubVideoArgs cs = build_dub_video_args(copy_start, kX264, {}, "/c/p", 30, MixRoad::Reference);
  EXPECT_EQ(cs.graph.rfind("[0:v:0]trim=start=0.000:end=20.000", 0), 0u);
}

TEST(DubVideoArgs, RecordReading) {
  const Json take = {{"filePath", "/t.wav"}, {"delayMs", 0}, {"trimMs", 0}, {"gain", 1}};
  // Holds just the required fields, so the checks below see the defaults of the others.
  Json full = {{"sourcePath", "/s.mp4"}, {"outPath", "/o.mp4"}, {"takes", Json::array({take})},
               {"durationSec", 12.5},    {"width", 1280},      {"height", 720},
               {"fps", 29.97}};
  const DubVideoExportConfig c = read_dub_video_config(full);
  EXPECT_EQ(c.quality, "high");
  EXPECT_EQ(c.codec, "auto");
  EXPECT_EQ(c.audio_scope, "mix");
  // An optional in a condition tests whether it is set, so even a stored 0 would fail here.
  EXPECT_FALSE(c.start_sec || c.base_stem_path || c.video_bitrate_kbps || c.audio_bitrate_kbps || c.loudnorm);
  // Each round removes one key from a fresh copy, so the error can name only that key.
  for (const char* key : {"sourcePath", "outPath", "takes", "durationSec", "width", "height", "fps"}) {
    Json missing = full;
    missing.erase(key);
    try {
      read_dub_video_config(missing);
      // Reached only when the read did not throw.
      ADD_FAILURE() << key;
    } catch (const JsonError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("missing field `") + key + "`");
    }
  }
  // The record may also come as an array, read by position: index 9 is the codec, 13 the start and
  // 14 loudnorm.
  const DubVideoExportConfig seq = read_dub_video_config(
      Json::array({"/s.mp4", "/o.mp4", nullptr, Json::array(), 3, 640, 360, 25, "low", "copy", 0, 96, "none", 4.5, true}));
  EXPECT_EQ(seq.codec, "copy");
  EXPECT_EQ(seq.start_sec, 4.5);
  EXPECT_TRUE(seq.loudnorm);
  // Seven elements end just before fps, which has no default, so the read must throw.
  EXPECT_THROW(read_dub_video_config(Json::array({"/s.mp4", "/o.mp4", nullptr, Json::array(), 3, 640, 360})), JsonError);
}

}  // namespace
}  // namespace vm::dub_export
