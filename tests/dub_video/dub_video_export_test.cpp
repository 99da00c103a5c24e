// export_dub_video as the interface calls it, on testsrc2 made at test time: the encoders, the
// sound, the live preview and copy mode on a 640 × 360 source (an HEVC encode of 1080p is minutes
// of work on a loaded machine and shows nothing more); cancels (during the encoder detection and
// during the render), a second export refused meanwhile, and an encoder failure on 1080p.
#include <gtest/gtest.h>

#include <thread>

#include "../video_clip/job_app.hpp"

namespace vm {
// Runs the dub video export from command to finished file, with real FFmpeg encodes. The fixture
// makes the sources and takes once for the suite, and each test starts an application of its own,
// sends a JSON config and inspects the answer, the events and the output with FFprobe. The failure
// and detection tests replace FFmpeg by a shell script that delays or fails chosen runs. After
// both successes and failures, tests look for leftovers: the preview folder, the temporary files
// and the slot that allows one export at a time.
void register_dub_export_commands(host::CommandTable&);
void manage_dub_export_state(host::StateRegistry&);
void register_dub_video_commands(host::CommandTable&);
}  // namespace vm

namespace vm::dub_export {
namespace {

// Registers the dub state and both command groups on top of the job application, before a test can
// call anything.
struct DubApp : test::JobApp {
  DubApp() {
    manage_dub_export_state(app.states());
    register_dub_export_commands(app.commands());
    register_dub_video_commands(app.commands());
  }
  // The folder where preview frames appear during an export; tests use it both to check event
  // paths and to see that it is gone afterwards.
  std::string preview_dir() const { return dir.sub("cache/app.velmaris/dub-export-preview"); }
};

class FfmpegDubVideo : public ::testing::Test {
 protected:
  // Encoding the sources is slow, so it happens once and the tests only read the results. Both
  // videos last 20 s at 25 frames per second and carry a quiet reference tone of their own.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=20", "-f", "lavfi", "-i",
                      "sine=frequency=220:duration=20", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                      "-shortest", source()});
    test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=20", "-f", "lavfi", "-i",
                      "sine=frequency=220:duration=20", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                      "-shortest", small_source()});
    for (int i = 0; i < 3; ++i)
      test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(400 + 200 * i) + ":duration=3", "-ac",
                        "1", "-ar", "48000", "-c:a", "pcm_f32le", take(i)});
  }
  // Deleting the folder object must wait for the last test, since every path helper goes through
  // it.
  static void TearDownTestSuite() { delete dir_; }
  static std::string source() { return dir_->sub("source.mp4"); }
  static std::string small_source() { return dir_->sub("small.mp4"); }
  static std::string take(int i) { return dir_->sub("take" + std::to_string(i) + ".wav"); }
  // The takes start at 1, 5 and 9 s and each plays from 0.1 to 2.1 s of its 3 s file, so none
  // overlaps another and all end well inside the 20 s video. The last is panned hard right, the
  // other two are centred.
  static Json takes() {
    Json t = Json::array();
    for (int i = 0; i < 3; ++i)
      t.push_back({{"filePath", take(i)}, {"delayMs", 1000 + 4000 * i}, {"trimMs", 100}, {"durationMs", 2000},
                   {"gain", 0.8}, {"pan", i == 2 ? 1.0 : 0.0}});
    return t;
  }
  // The default config asks for the 1080p source.
  static Json config(const std::string& out, const std::string& codec, Json extra = Json::object()) {
    Json c = {{"sourcePath", source()}, {"outPath", out}, {"takes", takes()}, {"durationSec", 20},
              {"width", 1920},          {"height", 1080},  {"fps", 25},       {"quality", "low"},
              {"codec", codec}};
    // Written after the defaults, so a test can replace any of them, the takes included, or add a
    // field.
    for (auto& [k, v] : extra.items()) c[k] = v;
    return Json{{"config", c}};
  }
  static test::TempDir* dir_;

 public:
  // Public because export_and_check is a free function and not a member of the fixture. The source
  // and its size are set together, and they win over the same keys in the caller's extra.
  static Json small_config(const std::string& out, const std::string& codec, Json extra = Json::object()) {
    extra["sourcePath"] = small_source();
    extra["width"] = 640;
    extra["height"] = 360;
    return config(out, codec, std::move(extra));
  }
};
test::TempDir* FfmpegDubVideo::dir_ = nullptr;

void expect_dubbed(const std::string& out, const std::string& tag) {
  EXPECT_EQ(test::probe_entry(out, "v:0", "stream=codec_tag_string"), tag);
  EXPECT_EQ(test::probe_entry(out, "a:0", "stream=codec_name"), "aac");
  // One frame at 25 per second lasts 0.04 s, so the video may be a single frame longer or shorter;
  // the tiny addition absorbs rounding in the decimal text.
  EXPECT_NEAR(std::stod(test::probe_entry(out, "v:0", "stream=duration")), 20.0, 0.04 + 1e-9);
  // The AAC track aims at 256 kbit/s, and the encoder's real average may differ by up to 40.
  EXPECT_NEAR(std::stod(test::probe_entry(out, "a:0", "stream=bit_rate")) / 1000.0, 256, 40);
}

// Exports the small source and follows the whole life of the preview: frames announced while it
// runs, and no folder left once the answer is in.
void export_and_check(const std::string& codec, const std::string& tag) {
  DubApp app;
  const std::string out = app.dir.sub("dub-" + codec + ".mp4");
  const host::Answer a = app.call("export_dub_video", FfmpegDubVideo::small_config(out, codec));
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_TRUE(a.value.is_null());
  expect_dubbed(out, tag);
  const auto frames = app.events.named("dub-export:preview-frame");
  ASSERT_FALSE(frames.empty());
  // Starting from 0 with a strict comparison means that the first index must be at least 1 and
  // that no frame is announced twice or out of order.
  uint32_t last = 0;
  for (const auto& e : frames) {
    EXPECT_GT(e.payload["index"].get<uint32_t>(), last);
    last = e.payload["index"].get<uint32_t>();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(e.payload["path"].get<std::string>().rfind(app.preview_dir() + "/p-", 0), 0u);
  }
  EXPECT_FALSE(test::exists(app.preview_dir()));
  const auto progress = app.events.named("dub-export:progress");
  ASSERT_FALSE(progress.empty());
  // The last progress event must be the complete one; an export that stops reporting at 99 would
  // fail here.
  EXPECT_EQ(progress.back().payload, (Json{{"phase", "video"}, {"percent", 100.0}}));
  EXPECT_TRUE(app.temp.names_with("velmaris-video-").empty());
}

// "auto" must end in HEVC, and the hvc1 tag is the one Apple players expect in an MP4.
TEST_F(FfmpegDubVideo, AutoGivesHevcTaggedHvc1WithLivePreview) { export_and_check("auto", "hvc1"); }

TEST_F(FfmpegDubVideo, H264WithLivePreview) { export_and_check("h264", "avc1"); }

// Normalised in two passes, the video's sound lands on the target too, sparse voices included.
TEST_F(FfmpegDubVideo, LoudnessNormalisedSoundLandsOnTarget) {
  // Each voice lasts 0.4 s at a gain of 0.05, at 1, 7 and 13 s, so the "voices" sound is mostly
  // silence and very faint. That is a hard case for normalisation, which must still reach -14 LUFS
  // within 0.5.
  DubApp app;
  Json sparse = Json::array();
  for (int i = 0; i < 3; ++i)
    sparse.push_back({{"filePath", take(i)}, {"delayMs", 1000 + 6000 * i}, {"trimMs", 0}, {"durationMs", 400},
                      {"gain", 0.05}, {"pan", 0.0}});
  for (const char* scope : {"voices", "mix"}) {
    const std::string out = app.dir.sub(std::string("loud-") + scope + ".mp4");
    const host::Answer a = app.call(
        "export_dub_video",
        small_config(out, "h264", {{"audioScope", scope}, {"loudnorm", true}, {"takes", sparse}, {"startSec", 0}}));
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_NEAR(test::integrated_loudness(out), -14.0, 0.5) << scope;
  }
  // The events of both exports are gathered here; the last one belongs to the "mix" run and must
  // still end at 100 in the "video" phase.
  const auto progress = app.events.named("dub-export:progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().payload, (Json{{"phase", "video"}, {"percent", 100.0}}));
}

TEST_F(FfmpegDubVideo, CopyModeSendsNoPreview) {
  DubApp app;
  const std::string out = app.dir.sub("copy.mp4");
  const host::Answer a = app.call("export_dub_video", small_config(out, "copy", {{"audioScope", "voices"}}));
  ASSERT_TRUE(a.ok) << a.value;
  // The source was encoded with libx264, so copied video must still read as h264.
  EXPECT_EQ(test::probe_entry(out, "v:0", "stream=codec_name"), "h264");
  EXPECT_TRUE(app.events.named("dub-export:preview-frame").empty());
}

// A stand-in FFmpeg: the trial encodes of the detection (their "color=black" source) run the
// machine's FFmpeg after `probe_pause`; an export run fails when it names `failing_encoder`.
std::string stand_in(const test::TempDir& dir, const std::string& name, const std::string& probe_pause,
                     const std::string& failing_encoder) {
  // The script passes its arguments on to this binary, so whatever it does not delay or fail is
  // real FFmpeg work.
  const std::string real = test::system_ffmpeg().ffmpeg;
  // The loop over the arguments sets two flags, and the probe flag is looked at first: a trial
  // encode that names the failing encoder still succeeds, so detection offers it and only the
  // export fails. "__none__" fills the case pattern when no encoder should fail, because an empty
  // pattern is a shell syntax error. The ".probing" file tells the test that detection has begun,
  // and exec lets FFmpeg take over the shell's process, so a signal sent to it reaches FFmpeg.
  return test::write_script(
      dir, name,
      "probe=0; fail=0\nfor a in \"$@\"; do\n  case \"$a\" in color=black*) probe=1;; " +
          (failing_encoder.empty() ? std::string("__none__") : failing_encoder) +
          ") fail=1;; esac\ndone\n"
          "if [ $probe = 1 ]; then : > '" + dir.sub(name + ".probing") + "'; sleep " + probe_pause + "; exec '" +
          real + "' \"$@\"; fi\n"
          "if [ $fail = 1 ]; then echo 'x265 [error]: cannot open encoder' >&2; echo 'Conversion failed!' >&2; exit 1; fi\n"
          "exec '" + real + "' \"$@\"\n");
}

TEST_F(FfmpegDubVideo, EncoderFailureAnswersTheTail) {
  DubApp app;
  app.use_ffmpeg(stand_in(app.dir, "ffmpeg-x265-fails", "0", "libx265"));
  const std::string out = app.dir.sub("failed.mp4");
  // A file already stands at the destination, so the test can see that a failed export does not
  // replace or empty it.
  test::write_file(out, "before");
  const std::string err = app.error("export_dub_video", config(out, "auto"));
  // The answer is a fixed first line followed by what the encoder wrote to stderr, in the same
  // order.
  EXPECT_EQ(err, "ffmpeg a échoué:\nx265 [error]: cannot open encoder\nConversion failed!");
  EXPECT_EQ(test::read_file(out), "before");
  EXPECT_FALSE(test::exists(app.preview_dir()));
  EXPECT_TRUE(app.temp.names_with("velmaris-video-").empty());
}

TEST_F(FfmpegDubVideo, CancelDuringDetectionIsAnsweredWhenItEnds) {
  DubApp app;
  // Each trial encode waits 0.3 s first, which leaves time to refuse a second export and to cancel
  // while detection is still running.
  app.use_ffmpeg(stand_in(app.dir, "ffmpeg-slow-detection", "0.3", ""));
  const std::string out = app.dir.sub("never.mp4");
  // start returns a future at once, while call and error wait for their answer; the export has to
  // stay in progress for the steps below.
  auto answer = app.start("export_dub_video", config(out, "h264"));
  // The detection's first trial encode has started, so the export holds the slot.
  for (int i = 0; i < 6000 && !test::exists(app.dir.sub("ffmpeg-slow-detection.probing")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The wait above gives up after 6000 * 20 ms, or two minutes. Going on without the marker would
  // test a cancel at some other moment.
  ASSERT_TRUE(test::exists(app.dir.sub("ffmpeg-slow-detection.probing")));
  // A second export is refused meanwhile.
  EXPECT_EQ(app.error("export_dub_video", config(app.dir.sub("second.mp4"), "h264")),
            "Un export de doublage est déjà en cours.");
  EXPECT_TRUE(app.call("cancel_dub_export").ok);
  // The cancel does not cut detection short, so the answer arrives only when the trials are over;
  // hence the long limit.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(200)), std::future_status::ready);
  EXPECT_EQ(answer.get().value, "annulé");
  EXPECT_FALSE(test::exists(out));
  // No progress event means that the cancelled export never reached the render.
  EXPECT_TRUE(app.events.named("dub-export:progress").empty());
  EXPECT_FALSE(test::exists(app.preview_dir()));
}

TEST_F(FfmpegDubVideo, CancelDuringTheRenderLeavesTheDestination) {
  DubApp app;
  const std::string out = app.dir.sub("cancelled.mp4");
  test::write_file(out, "before");
  auto answer = app.start("export_dub_video", config(out, "h264", {{"quality", "ultra"}}));
  // The first progress event shows that the render is under way, so the cancel cannot fall into
  // detection, which the previous test covers.
  ASSERT_TRUE(app.events.wait_for([](const host::Event& e) { return e.name == "dub-export:progress"; }));
  EXPECT_TRUE(app.call("cancel_dub_export").ok);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(answer.get().value, "annulé");
  // The old content survives a cancel in mid-render, as it does an encoder failure.
  EXPECT_EQ(test::read_file(out), "before");
  EXPECT_FALSE(test::exists(app.preview_dir()));
  // Temporary files must be gone by the time the cancel is answered. The call after this sends an
  // empty take list, and getting the complaint about takes instead of the one about a running
  // export shows that the slot was given back.
  EXPECT_TRUE(app.temp.names_with("velmaris-video-").empty());
  // The slot is free again.
  EXPECT_EQ(app.error("export_dub_video", config(out, "h264", {{"takes", Json::array()}})), "aucune prise à exporter");
}

}  // namespace
}  // namespace vm::dub_export
