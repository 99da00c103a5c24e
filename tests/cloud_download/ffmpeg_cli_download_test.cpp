// A cloud media download driven through velmaris-cli, which serves the loopback media server and
// its relay route as the app does: the relay's base is the test settings' cloud origin (the fake).
#include <gtest/gtest.h>

#include "../cli_run.hpp"
#include "support.hpp"

#ifdef VELMARIS_CLI_PATH

namespace vm::cloud_media {
namespace {

TEST(FfmpegCliDownload, RunsHeadlessThroughTheCliMediaServer) {
  test::TempDir dir;
  test::FakeCloudMedia cloud(test::kToken);
  cloud.put_folder("p1", "b1", test::hls_bundle());
  const std::string settings = dir.sub("settings.json");
  test::write_file(settings, to_compact(Json{{"cloudOrigin", cloud.origin()}}));
  const std::string base = cloud.origin() + "/api/v1/projects/p1/media/proxy/b1/";
  const std::vector<Json> lines = {
      {{"cmd", "ffmpeg_ensure_ready"}},
      {{"cmd", "download_cloud_media"},
       {"args",
        {{"args",
          {{"projectId", "p1"}, {"videoUrl", base + "output_video.m3u8"}, {"audioUrl", base + "output_emb_0.m3u8"},
           {"bearerToken", test::kToken}, {"totalDurationSec", 4}}}}}},
  };
  const test::CliRun run = test::run_cli_file(
      VELMARIS_CLI_PATH, dir.sub("run.jsonl"), lines,
      {{"XDG_DATA_HOME", dir.sub("data")}, {"XDG_CONFIG_HOME", dir.sub("config")}, {"XDG_CACHE_HOME", dir.sub("cache")},
       {"TMPDIR", dir.path()}, {"VELMARIS_TEST_SETTINGS", settings}});
  const RunResult& r = run.result;
  const std::vector<Json>& answers = run.answers;
  ASSERT_TRUE(r.status) << "timed out";
  ASSERT_EQ(answers.size(), lines.size()) << r.out << r.err;
  EXPECT_TRUE(answers[0].contains("ok")) << answers[0];
  const std::string output = dir.sub("cache") + "/app.velmaris/cloud-export/p1.mp4";
  EXPECT_EQ(answers[1], (Json{{"ok", output}})) << r.err;
  EXPECT_EQ(test::stream_count(output, "v"), 1);
  EXPECT_EQ(test::stream_count(output, "a"), 1);
  EXPECT_NE(r.out.find("\"event\":\"cloud-media://download-progress\""), std::string::npos);
  EXPECT_EQ(r.out.find(test::kToken), std::string::npos);
  EXPECT_EQ(r.err.find(test::kToken), std::string::npos) << r.err;
  // Nor any file the run wrote (its log included), the download aside.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!e.is_regular_file() || e.path() == output || e.path().filename() == "run.jsonl") continue;
    EXPECT_EQ(test::read_file(e.path().string()).find(test::kToken), std::string::npos) << e.path();
  }
  for (const auto& s : cloud.seen()) EXPECT_EQ(s.authorization, std::string("Bearer ") + test::kToken) << s.path;
}

}  // namespace
}  // namespace vm::cloud_media

#endif
