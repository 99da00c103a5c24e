// upload_share_video with the machine's FFprobe: the registration carries the probed size and
// duration of an MP4 made with lavfi, nothing of a file that does not probe, and the command runs
// from the application's own table in velmaris-cli with the test settings' cloud origin.
#include <gtest/gtest.h>

#include <sstream>

#include "support.hpp"

namespace vm::test {
namespace {

// A 2-s MP4 with one video and one audio stream.
void make_mp4(const std::string& path, const std::string& size) {
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=duration=2:size=" + size + ":rate=25", "-f", "lavfi", "-i",
              "sine=frequency=440:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
              "-c:a", "aac", "-shortest", path});
}

struct FfmpegShareUpload : ShareUploadApp {
  FfmpegShareUpload() { ready(*app.states().try_get<FfmpegState>()); }
};

TEST_F(FfmpegShareUpload, RegistrationCarriesTheProbedSizeAndDuration) {
  make_mp4(video, "320x180");
  ASSERT_EQ(upload(args()), "");
  const Json body = registered_body();
  ASSERT_EQ(body.size(), 5u) << body.dump();
  const auto keys = std::vector<std::string>{"hasPoster", "title", "width", "height", "durationSeconds"};
  size_t i = 0;
  for (auto it = body.begin(); it != body.end(); ++it, ++i) EXPECT_EQ(it.key(), keys[i]);
  EXPECT_EQ(body["hasPoster"], true);
  EXPECT_EQ(body["width"], 320);
  EXPECT_EQ(body["height"], 180);
  EXPECT_NEAR(body["durationSeconds"].get<double>(), 2.0, 0.1);
  EXPECT_EQ(store.object(kVideoKey), read_file(video));
}

// A file FFprobe cannot read is still uploaded; the registration only lacks the video's facts.
TEST_F(FfmpegShareUpload, UnprobedVideoGoesWithoutFacts) {
  StderrCapture err(dir.sub("stderr.txt"));
  ASSERT_EQ(upload(args()), "");
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(registered_body(), (Json{{"hasPoster", true}, {"title", "Épisode 3"}}));
  EXPECT_EQ(store.object(kVideoKey), video_bytes);
}

// The probe reads local files only: a network address as the video reaches nothing, and the
// upload then stops at opening it.
TEST_F(FfmpegShareUpload, ProbeReachesNoNetworkAddress) {
  const std::string address = service.origin() + "/api/v1/probe/video.mp4";
  Json a = args();
  a["videoPath"] = address;
  EXPECT_EQ(upload(a), "Ouverture de " + address + " impossible: No such file or directory (os error 2)");
  for (const auto& c : service.calls()) EXPECT_NE(c.path, "/api/v1/probe/video.mp4");
  EXPECT_TRUE(registrations().empty());
}

#ifdef VELMARIS_CLI_PATH
// The command in the application's table, its origin from the test settings, the token only in
// the run file: neither the output nor the error stream holds it.
TEST_F(FfmpegShareUpload, RunsFromTheApplicationsTable) {
  make_mp4(video, "256x144");
  write_file(dir.sub("settings.json"), to_compact(Json{{"cloudOrigin", service.origin()}}));
  const Json lines = Json::array({
      {{"cmd", "ffmpeg_ensure_ready"}},
      {{"cmd", "upload_share_video"}, {"args", args()}},
  });
  write_file(dir.sub("run.json"), lines.dump());
  SpawnOptions o;
  o.argv = {VELMARIS_CLI_PATH, "run", dir.sub("run.json")};
  o.env_set = {{"XDG_DATA_HOME", dir.sub("data")}, {"XDG_CONFIG_HOME", dir.sub("config")},
               {"XDG_CACHE_HOME", dir.sub("cache")}, {"VELMARIS_TEST_SETTINGS", dir.sub("settings.json")}};
  const RunResult r = run_with_timeout(o, std::chrono::seconds(180), OutputCaps{1 << 20, 1 << 20});
  ASSERT_TRUE(r.status) << "timed out";
  std::vector<Json> answers;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) {
    const Json j = parse_json_strict(line);
    if (!j.contains("event")) answers.push_back(j);
  }
  ASSERT_EQ(answers.size(), 2u) << r.out << r.err;
  EXPECT_TRUE(answers[0].contains("ok")) << r.out;
  EXPECT_EQ(answers[1], (Json{{"ok", nullptr}})) << r.out << r.err;
  const Json body = registered_body();
  EXPECT_EQ(body["width"], 256) << body.dump();
  EXPECT_EQ(body["height"], 144);
  EXPECT_EQ(store.object(kVideoKey), read_file(video));
  EXPECT_EQ(r.out.find(kToken), std::string::npos);
  EXPECT_EQ(r.err.find(kToken), std::string::npos) << r.err;
}
#endif

}  // namespace
}  // namespace vm::test
