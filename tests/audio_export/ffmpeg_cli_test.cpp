// The clip, preview, audio-export, voice-over and dub video commands driven by a velmaris-cli run file, with
// the arguments the interface sends; "$N" stands for the N-th answer.
#include <gtest/gtest.h>

#include "../cli_run.hpp"
#include "../video_clip/job_app.hpp"

#ifdef VELMARIS_CLI_PATH

namespace vm {
namespace {

TEST(FfmpegCliRun, ExportCommandsAsTheInterfaceCallsThem) {
  test::TempDir dir;
  const std::string video = dir.sub("source.mp4"), voice = dir.sub("voice.wav"), inst = dir.sub("inst.wav");
  // Six seconds leave room for the clip from 1 s to 3 s and the dub from 1 s to 5 s.
  test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=6", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=6", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                    "-shortest", video});
  test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=3", voice});
  test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=900:duration=3", inst});
  const std::string dest = dir.sub("exported.wav"), dub = dir.sub("dubbed.mp4");
  // $N counts from 1 while answers counts from 0, so $2 is answers[1] and $5 is answers[4].
  const std::vector<Json> lines = {
      {{"cmd", "ffmpeg_ensure_ready"}},
      {{"cmd", "render_custom_vo"},
       {"args",
        {{"args",
          {{"voicePath", voice},
           {"instrumentalPath", inst},
           {"envelope", Json::array({Json::array({0.5, 1}), Json::array({0.51, 0})})},
           {"durationSec", 3}}}}}},
      {{"cmd", "run_audio_export"},
       {"args",
        {{"args",
          {{"inputPath", "$2"}, {"embeddedAudioIndex", nullptr}, {"inPoint", 0.5}, {"outPoint", 2.5},
           {"format", "wav"}, {"gain", 1}, {"destPath", dest}}}}}},
      {{"cmd", "discard_custom_vo_render"}, {"args", {{"path", "$2"}}}},
      {{"cmd", "run_video_clip_extract"},
       {"args",
        {{"args",
          {{"projectId", "p1"}, {"srcPath", video}, {"destFilename", "extrait-1.mp4"}, {"startSec", 1},
           {"endSec", 3}, {"sourceIsHdr", false}}}}}},
      {{"cmd", "video_preview_frame"},
       {"args", {{"args", {{"srcPath", "$5"}, {"timeSec", 1}, {"width", 640}}}, {"sourceIsHdr", false}}}},
      {{"cmd", "delete_project_clip_file"}, {"args", {{"projectId", "p1"}, {"filename", "extrait-1.mp4"}}}},
      {{"cmd", "delete_project_clips"}, {"args", {{"projectId", "p1"}}}},
      {{"cmd", "export_dub_video"},
       {"args",
        {{"config",
          {{"sourcePath", video}, {"outPath", dub}, {"baseStemPath", nullptr},
           {"takes", Json::array({{{"filePath", voice}, {"delayMs", 500}, {"trimMs", 0}, {"durationMs", 1000},
                                   {"gain", 1}, {"pan", -0.5}}})},
           {"durationSec", 4}, {"width", 320}, {"height", 240}, {"fps", 25}, {"quality", "low"}, {"codec", "h264"},
           {"videoBitrateKbps", nullptr}, {"audioBitrateKbps", 128}, {"audioScope", "mix"}, {"startSec", 1},
           {"loudnorm", false}}}}}},
  };
  // The XDG folders and TMPDIR all point into the temporary directory, which keeps the run off the
  // user's own data and makes the paths checked below predictable.
  const test::CliRun run =
      test::run_cli_file(VELMARIS_CLI_PATH, dir.sub("run.jsonl"), lines,
                         {{"XDG_DATA_HOME", dir.sub("data")}, {"XDG_CONFIG_HOME", dir.sub("config")},
                          {"XDG_CACHE_HOME", dir.sub("cache")}, {"TMPDIR", dir.path()}},
                         OutputCaps{8 << 20, 1 << 20});
  const RunResult& r = run.result;
  const std::vector<Json>& answers = run.answers;
  ASSERT_TRUE(r.status) << "timed out";
  // Fatal, because the checks below index answers directly.
  ASSERT_EQ(answers.size(), lines.size()) << r.out.substr(0, 4000);
  for (const Json& a : answers) EXPECT_TRUE(a.contains("ok")) << a.dump().substr(0, 400);
  const std::string render = answers[1]["ok"].get<std::string>();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(render.rfind(dir.sub("cache/app.velmaris/velmaris-custom-vo/"), 0), 0u);
  EXPECT_EQ(answers[2], (Json{{"ok", true}}));
  // The export kept 0.5 s to 2.5 s of the render, hence 2 s.
  EXPECT_NEAR(std::stod(test::probe_entry(dest, "", "format=duration")), 2.0, 0.001);
  EXPECT_FALSE(test::exists(render));
  EXPECT_EQ(answers[4]["ok"], dir.sub("data/app.velmaris/media/clips/p1/extrait-1.mp4"));
  EXPECT_EQ(answers[5]["ok"].get<std::string>().rfind("data:image/jpeg;base64,/9j/", 0), 0u);
  EXPECT_EQ(answers[6], (Json{{"ok", true}}));
  EXPECT_FALSE(test::exists(dir.sub("data/app.velmaris/media/clips/p1")));
  // Events share standard output with the answers, so they are looked for in the raw text.
  EXPECT_NE(r.out.find("\"event\":\"custom-vo-render://progress\""), std::string::npos);
  EXPECT_NE(r.out.find("\"event\":\"video-clip-progress\""), std::string::npos);
  // Success with a null value is why the loop above tests for the ok key and not for what it
  // holds.
  EXPECT_EQ(answers[8], (Json{{"ok", nullptr}}));
  // One frame at 25 fps lasts 0.04 s, the margin allowed around the requested 4 s; the extra 1e-9
  // absorbs floating-point rounding.
  EXPECT_NEAR(std::stod(test::probe_entry(dub, "v:0", "stream=duration")), 4.0, 0.04 + 1e-9);
  EXPECT_NE(r.out.find("\"event\":\"dub-export:preview-frame\""), std::string::npos);
}

}  // namespace
}  // namespace vm

#endif
