// The two roads of a dub mix give one result: the command's pre-mix (takes summed by our reader,
// one input on pipe:3) against the reference graph where every take is an FFmpeg input. Both
// run through the same runner (graph file, raised open-file limit).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>

#include "export/dub_export/audio_export.hpp"
#include "support.hpp"

namespace vm::dub_export {
namespace {

// A trim skips the start of the file, and a duration of 0 plays the take to its end.
Json take_json(const std::string& path, uint64_t delay, uint64_t trim, uint64_t duration, double gain, double pan) {
  return Json{{"filePath", path}, {"delayMs", delay}, {"trimMs", trim}, {"durationMs", duration}, {"gain", gain}, {"pan", pan}};
}

// Renders `c` by the reference road into `out`.
void run_reference(const DubAudioExportConfig& c, const std::string& out) {
  // The reference road bypasses the application, so it needs its own state, with a ticket held for
  // the whole run.
  DubExportState state;
  auto ticket = state.begin();
  // The command owns the graph file that its arguments name, so it must stay alive until FFmpeg
  // has finished.
  DubAudioCommand cmd = build_dub_audio_command(c, out, MixRoad::Reference);
  EXPECT_FALSE(cmd.mix.premix);
  host::EventBus bus;
  run_ffmpeg_with_progress(bus, state, test::system_ffmpeg().ffmpeg, cmd.args, "audio", c.duration_sec, RunExtras{});
}

// Only builds the commands and compares them; FFmpeg is not run, so the base and the video need
// not exist. Input order is what matters: the labels in the graph refer to inputs by their
// position.
TEST(DubMixCommand, ArgumentsOfBothRoads) {
  test::TempDir dir;
  const std::string take = dir.sub("t.wav");
  // 400 bytes of mono 32-bit float are 100 frames, the count expected of the pre-mix below.
  test::write_file(take, test::wav_bytes(3, 1, 48000, 32, std::string(400, '\0')));
  DubAudioExportConfig c;
  c.scope = "mix";
  c.base_stem_path = "/stems/m&e.wav";
  c.source_path = "/video.mp4";
  // One take of each kind: the WAV can be read by the pre-mix, the FLAC stays an input of FFmpeg.
  c.takes = {{take, 0, 0, 0, 1, 0}, {dir.sub("other.flac"), 0, 0, 0, 1, 0}};
  c.duration_sec = 30;
  c.start_sec = 12;
  c.bwf = BwfMeta{5, "d"};
  using V = std::vector<std::string>;
  // The whitelist applies to the input that follows it, so it is repeated before each one.
  const V wl = {"-protocol_whitelist", "file,pipe,crypto"};
  auto cat = [](std::initializer_list<V> parts) {
    V out;
    for (const V& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The render stops at the asked length; the bext chunk is dated when the file is made.
  const auto made = std::chrono::system_clock::now();
  const V dated = bwf_origination_args(made);
  const V tail = cat({{"-map", "[aout]", "-t", "30.000", "-c:a", "pcm_s24le", "-ar", "48000", "-write_bext", "1",
                       "-metadata", "time_reference=5", "-metadata", "description=d", "-metadata", "originator=Velmaris"},
                      dated, {"/out.wav"}});

  // The base is input 0 and the takes follow from input 1, in their own order.
  DubAudioCommand ref = build_dub_audio_command(c, "/out.wav", MixRoad::Reference, made);
  EXPECT_EQ(ref.args, cat({{"-y", "-ss", "12.000", "-t", "30.000"}, wl, {"-i", "/stems/m&e.wav"}, wl, {"-i", take}, wl,
                           {"-i", dir.sub("other.flac")}, {"-/filter_complex", ref.script->path()}, tail}));
  EXPECT_EQ(test::read_file(ref.script->path()), build_mix_filter("[0:a]", 1, c.takes, false));

  DubAudioCommand pre = build_dub_audio_command(c, "/out.wav", MixRoad::Premix, made);
  // The WAV take has left the list: the FLAC is input 1 and the pre-mix, last, is input 2, hence
  // the [2:a] label. Raw samples on a pipe carry no header, so format, rate and layout must be
  // stated before that input.
  EXPECT_EQ(pre.args, cat({{"-y", "-ss", "12.000", "-t", "30.000"}, wl, {"-i", "/stems/m&e.wav"}, wl,
                           {"-i", dir.sub("other.flac")}, {"-f", "f32le", "-ar", "48000", "-ch_layout", "stereo"}, wl,
                           {"-i", "pipe:3", "-/filter_complex", pre.script->path()}, tail}));
  EXPECT_EQ(test::read_file(pre.script->path()),
            build_mix_filter_with("[0:a]", 1, {c.takes[1]}, {"[2:a]"}, false));
  ASSERT_TRUE(pre.mix.premix);
  EXPECT_EQ(pre.mix.premix->frames, 100u);  // the take's own end, inside the 30-s range

  // The path is copied first, because releasing the script also deletes its file.
  const std::string script = pre.script->path();
  pre.script.reset();
  EXPECT_FALSE(test::exists(script));

  c.base_stem_path.reset();
  // Without a stem the video's own sound becomes the base. Index 8 is the first input's path,
  // after -y, the seek and length pairs, the whitelist pair and -i.
  EXPECT_EQ(build_dub_audio_command(c, "/o.wav", MixRoad::Reference).args[8], "/video.mp4");
  c.source_path.reset();
  EXPECT_THROW(
      {
        try {
          build_dub_audio_command(c, "/o.wav", MixRoad::Reference);
        } catch (const DubExportError& e) {
          EXPECT_STREQ(e.what(), "mix complet demandé sans base (stem ou source)");
          throw;
        }
      },
      DubExportError);
}

TEST(DubMixCommand, RefusesMoreInputsThanTheOpenFileLimit) {
  // The edge on both sides: under a limit of 1024, 991 takes with one other input pass and 992 are
  // refused. This leaves 32 descriptors free for other uses.
  EXPECT_NO_THROW(check_open_file_limit(991, 1, 1024));
  try {
    check_open_file_limit(992, 1, 1024);
    ADD_FAILURE();
  } catch (const DubExportError& e) {
    EXPECT_STREQ(e.what(), "Trop de prises pour un seul rendu : 992 (limite de fichiers ouverts : 1024)");
  }
}

// Takes of varied format, delay, trim, length, gain and pan, overlapping in time. Three files
// against eight pans never repeat a pair in twenty takes. The pans include one just off centre and
// one beyond the right limit.
struct TwentyTakes {
  test::TempDir dir;
  std::vector<Json> takes;
  TwentyTakes() {
    // 48 kHz mono float, 48 kHz stereo 16-bit, 44.1 kHz mono float: the last stays a chain.
    test::run_ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.2*sin(2*PI*440*t):s=48000:d=3", "-c:a", "pcm_f32le", dir.sub("a.wav")});
    test::run_ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.15*sin(2*PI*660*t)|0.1*sin(2*PI*330*t+1):s=48000:d=3", "-c:a",
                      "pcm_s16le", dir.sub("b.wav")});
    test::run_ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.2*sin(2*PI*550*t):s=44100:d=3", "-c:a", "pcm_f32le", dir.sub("c.wav")});
    const char* files[] = {"a.wav", "b.wav", "c.wav"};
    const double pans[] = {0, 1, -1, 0.3, -0.7, 0.0051, 2, -0.25};
    for (int i = 0; i < 20; ++i)
      takes.push_back(take_json(dir.sub(files[i % 3]), 150 * i, (i % 4) * 120, (i % 5) ? 400 + 100 * (i % 7) : 0,
                                0.3 + 0.05 * (i % 9), pans[i % 8]));
    // This take plays 900 ms from 4.7 s, so it would end at 5.6 s while the base lasts 5 s; both
    // roads must cut it alike.
    takes[19]["delayMs"] = 4700;  // sounds past the end of the base
  }
};

TEST(FfmpegDubRoads, TwentyTakesAgreeWithTheReferenceGraph) {
  TwentyTakes fx;
  test::run_ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.1*sin(2*PI*110*t)|0.05*sin(2*PI*220*t):s=48000:d=5", "-c:a",
                    "pcm_f32le", fx.dir.sub("base.wav")});
  // Dropping the 44.1 kHz file removes the six takes that the pre-mix leaves to FFmpeg.
  Json only_48k = Json::array();
  for (const Json& t : fx.takes)
    if (t["filePath"] != fx.dir.sub("c.wav")) only_48k.push_back(t);
  const Json configs[] = {
      {{"outPath", fx.dir.sub("voices.wav")}, {"scope", "voices"}, {"takes", fx.takes}, {"durationSec", 4.5}, {"bitDepth", 32}},
      // Every take pre-mixed over silence: the pre-mix is FFmpeg's only input.
      {{"outPath", fx.dir.sub("premixed.wav")}, {"scope", "premixed"}, {"takes", only_48k}, {"durationSec", 4.25},
       {"bitDepth", 32}},
      {{"outPath", fx.dir.sub("mix.wav")}, {"scope", "mix"}, {"baseStemPath", fx.dir.sub("base.wav")}, {"takes", fx.takes},
       {"durationSec", 5}, {"bitDepth", 32}},
  };
  for (const Json& config : configs) {
    test::DubApp app;
    const DubAudioExportConfig c = read_dub_audio_config(config);
    const PremixSplit split = split_for_premix(c.takes);
    // Of twenty takes, the six at indexes 2, 5, 8, 11, 14 and 17 use the 44.1 kHz file; the other
    // fourteen are pre-mixed in all three configurations.
    EXPECT_EQ(split.premixed.size(), 14u);
    const DubAudioCommand cmd = build_dub_audio_command(c, "/o.wav", MixRoad::Premix);
    // This counts takes given as files, not the base: it is 6 for the mix as well as for the
    // voices.
    EXPECT_EQ(cmd.mix.file_inputs, c.scope == "premixed" ? 0u : 6u);
    // A lone input needs no mixing stage, so the graph has amix exactly when takes remain as
    // files.
    EXPECT_EQ(cmd.mix.graph.find("amix") == std::string::npos, c.scope == "premixed") << cmd.mix.graph;
    ASSERT_EQ(app.export_audio(config), "");
    const std::string ref = fx.dir.sub("ref-" + c.scope + ".wav");
    run_reference(c, ref);
    const std::vector<float> got = test::decode_stereo(c.out_path), want = test::decode_stereo(ref);
    // Equal lengths are required before the loop reads both arrays with one index.
    ASSERT_EQ(got.size(), want.size()) << c.scope;
    ASSERT_EQ(got.size(), size_t(2 * 48000 * c.duration_sec));
    // The energy guards against an empty success: two silent files would agree perfectly.
    double worst = 0, energy = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      worst = std::max(worst, double(std::fabs(got[i] - want[i])));
      energy += double(want[i]) * want[i];
    }
    std::printf("%s: largest difference %.3g\n", c.scope.c_str(), worst);
    EXPECT_LE(worst, 1e-6) << c.scope;
    EXPECT_GT(energy, 1000.0) << c.scope;  // the takes are there
  }
}

TEST(FfmpegDubRoads, ReferenceRoadTakes660PannedTakesUnderALowSoftLimit) {
  test::TempDir dir;
  test::run_ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.01*sin(2*PI*440*t):s=48000:d=0.3", "-c:a", "pcm_f32le", dir.sub("t.wav")});
  Json takes = Json::array();
  for (int i = 0; i < 660; ++i) takes.push_back(take_json(dir.sub("t.wav"), i, 10 + i % 50, 100, 0.5, i % 2 ? 0.75 : -0.75));
  const DubAudioExportConfig c = read_dub_audio_config(
      Json{{"outPath", dir.sub("o.wav")}, {"scope", "voices"}, {"takes", takes}, {"durationSec", 1}, {"bitDepth", 32}});
  // Linux refuses a single program argument of more than 128 KiB, so a graph this long can reach
  // FFmpeg only through a file.
  EXPECT_GT(build_mix_filter("[0:a]", 1, c.takes, false).size(), size_t(128 * 1024));

  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_GE(old.rlim_max, rlim_t(1024));
  struct rlimit low = old;
  // 256 is too few for 660 inputs, while the hard limit of at least 1024 leaves the runner room to
  // raise the soft one for FFmpeg.
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::string error;
  // The error is kept rather than asserted at once: a failed assertion leaves the test, and the
  // old limit must be restored first for the tests that follow.
  try {
    run_reference(c, dir.sub("ref.wav"));
  } catch (const std::exception& e) {
    error = e.what();
  }
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_EQ(error, "");
  EXPECT_EQ(test::decode_stereo(dir.sub("ref.wav")).size(), size_t(2 * 48000));
}

TEST(FfmpegDubRoads, CommandExports1500Takes) {
  test::TempDir dir;
  test::run_ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.01*sin(2*PI*440*t):s=48000:d=2", "-c:a", "pcm_f32le", dir.sub("t.wav")});
  Json takes = Json::array();
  // The last take starts at 10.493 s and plays almost 2 s, so the takes cover the 12 s asked. All
  // are 48 kHz float files that the pre-mix reads itself, so their number does not become a number
  // of FFmpeg inputs.
  for (int i = 0; i < 1500; ++i) takes.push_back(take_json(dir.sub("t.wav"), 7 * i, i % 30, 0, 0.8, (i % 3) - 1.0));
  test::DubApp app;
  const std::string out = dir.sub("out.wav");
  ASSERT_EQ(app.export_audio(Json{{"outPath", out}, {"scope", "voices"}, {"takes", takes}, {"durationSec", 12}}), "");
  EXPECT_EQ(test::probe_field(out, "duration"), "12.000000");
}

}  // namespace
}  // namespace vm::dub_export
