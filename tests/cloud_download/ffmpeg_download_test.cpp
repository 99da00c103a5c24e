// Cloud media downloads run by the real FFmpeg through the relay from the fake cloud media
// proxy: the file made, progress, the token kept off FFmpeg's command line and away from any
// other origin, cancel, and the failures (a refused token, a segment the service cuts, a
// playlist naming another origin, a sound playlist without sound).
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "cloud/cloud_media/download.hpp"
#include "support.hpp"

namespace vm::cloud_media {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `done` holds.
template <class F>
bool eventually(F done, std::chrono::milliseconds bound = 60s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The NUL-separated command line of a running process.
std::string cmdline(pid_t pid) {
  std::string text = test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// Holds one request of the fake until released, so a test can look at a run in progress.
struct Latch {
  std::promise<void> seen, release;
  std::shared_future<void> released{release.get_future().share()};
  test::FakeCloudMedia::Step step() {
    test::FakeCloudMedia::Step s;
    s.before_head = [this] {
      seen.set_value();
      released.wait_for(60s);
    };
    return s;
  }
};

using FfmpegDownload = test::DownloadApp;

TEST_F(FfmpegDownload, CopiesOnePictureAndOneSoundThroughTheRelay) {
  publish_bundle();
  const std::string pidfile = home.tmp.sub("pid");
  use_ffmpeg(test::pid_writing_ffmpeg(home.tmp, pidfile));
  test::write_file(output(), "an earlier download");
  Latch latch;
  cloud.script("segment_video_002.ts", {latch.step()});

  auto answer = start(default_args(2.0));  // shorter than the media: progress stays within it
  ASSERT_EQ(latch.seen.get_future().wait_for(60s), std::future_status::ready);
  // Read while FFmpeg runs: its command line names the relay, never the token.
  const pid_t pid = std::stoi(test::read_file(pidfile));
  std::string line;
  ASSERT_TRUE(eventually([&] { return (line = cmdline(pid)).find(test::system_ffmpeg().ffmpeg) == 0; })) << line;
  EXPECT_EQ(line.find(test::kToken), std::string::npos) << line;
  EXPECT_EQ(line.find("Authorization"), std::string::npos) << line;
  EXPECT_EQ(line.find("-headers"), std::string::npos) << line;
  EXPECT_NE(line.find("-protocol_whitelist http,tcp,crypto -i http://127.0.0.1:"), std::string::npos) << line;
  EXPECT_NE(line.find("/_native_audio/"), std::string::npos) << line;
  EXPECT_EQ(line.find(cloud.origin()), std::string::npos) << line;
  latch.release.set_value();

  ASSERT_EQ(answer.wait_for(120s), std::future_status::ready);
  const host::Answer r = answer.get();
  ASSERT_TRUE(r.ok) << test::error_text(r);
  EXPECT_EQ(r.value, output());
  EXPECT_EQ(test::stream_count(output(), "v"), 1);
  EXPECT_EQ(test::stream_count(output(), "a"), 1);
  EXPECT_EQ(export_files(), std::vector<std::string>{"p1.mp4"});

  const auto progress = events.named(kDownloadProgressEvent);
  ASSERT_FALSE(progress.empty());
  for (const auto& e : progress) {
    EXPECT_LE(e.payload["processedSec"].get<double>(), 2.0);
    EXPECT_EQ(e.payload["totalSec"].get<double>(), 2.0);
  }
  EXPECT_EQ(progress.back().payload["processedSec"].get<double>(), 2.0);

  // Every request reached the relay's base with the token; playlists and segments of one bundle.
  const auto seen = cloud.seen();
  EXPECT_GE(seen.size(), 11u);  // two playlists, four picture and five sound segments
  for (const auto& s : seen) {
    EXPECT_EQ(s.authorization, std::string("Bearer ") + test::kToken) << s.path;
    EXPECT_EQ(s.path.rfind("p1/b1/", 0), 0u) << s.path;
  }
  // The lease ended with the run: the next open sweeps it from the registry.
  ASSERT_TRUE(relay->open("p1", "b1", nullptr));
  EXPECT_EQ(relay->entries(), 1u);
}

TEST_F(FfmpegDownload, WithoutADurationEveryProgressIsZeroAndACancelBeforeIsForgotten) {
  publish_bundle();
  ASSERT_TRUE(test::call_wait(app, "cancel_cloud_media_download").ok);
  const host::Answer r = download(default_args(-5));
  ASSERT_TRUE(r.ok) << test::error_text(r);
  const auto progress = events.named(kDownloadProgressEvent);
  ASSERT_FALSE(progress.empty());
  for (const auto& e : progress) EXPECT_EQ(e.payload, (Json{{"processedSec", 0.0}, {"totalSec", 0.0}}));
}

TEST_F(FfmpegDownload, ACancelOfASilentRunAnswersNullAndLeavesNothing) {
  publish_bundle();
  const std::string pidfile = home.tmp.sub("pid");
  use_ffmpeg(test::pid_writing_ffmpeg(home.tmp, pidfile));
  Latch latch;  // FFmpeg waits on a segment and writes nothing meanwhile
  cloud.script("segment_video_001.ts", {latch.step()});
  auto answer = start(default_args());
  ASSERT_EQ(latch.seen.get_future().wait_for(60s), std::future_status::ready);
  ASSERT_TRUE(test::call_wait(app, "cancel_cloud_media_download").ok);
  ASSERT_EQ(answer.wait_for(120s), std::future_status::ready);
  const host::Answer r = answer.get();
  latch.release.set_value();
  EXPECT_TRUE(r.ok) << test::error_text(r);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_TRUE(export_files().empty());
  EXPECT_FALSE(test::process_exists(std::stoi(test::read_file(pidfile))));
}

TEST_F(FfmpegDownload, ARefusedTokenAnswersTheRelaysExpiredMessage) {
  publish_bundle();
  test::write_file(output(), "an earlier download");
  const host::Answer r = download(args(url("output_video.m3u8"), url("output_emb_0.m3u8"), 4, "another-token"));
  EXPECT_EQ(test::error_text(r), "L\u2019accès au média en ligne a expiré. Reconnectez-vous puis réessayez.");
  // The earlier file is kept; nothing partial is left.
  EXPECT_EQ(export_files(), std::vector<std::string>{"p1.mp4"});
  EXPECT_EQ(test::read_file(output()), "an earlier download");
}

TEST_F(FfmpegDownload, ASegmentTheServiceKeepsCuttingFailsWithFfmpegsTail) {
  publish_bundle();
  // Every answer for this segment breaks off: the relay's resumes, then FFmpeg's reconnections.
  std::vector<test::FakeCloudMedia::Step> cuts(40);
  for (auto& s : cuts) s.break_after = 0;
  cloud.script("segment_video_001.ts", cuts);
  const std::string text = test::error_text(download(default_args()));
  EXPECT_EQ(text.rfind("FFmpeg a échoué (téléchargement du média en ligne).\n", 0), 0u) << text;
  // FFmpeg's own lines, then the relay's reason.
  EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_EQ(text.substr(text.rfind('\n') + 1),
            "Le média en ligne ne répond pas. Vérifiez votre connexion puis réessayez.");
  EXPECT_TRUE(export_files().empty());
}

TEST_F(FfmpegDownload, APlaylistNamingAnotherOriginFailsAndThatOriginHearsNothing) {
  publish_bundle();
  httplib::Server other;
  std::atomic<int> asked{0};
  other.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    res.status = 200;
  });
  const int port = other.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { other.listen_after_bind(); });
  std::string playlist = test::read_file(test::hls_bundle() + "/output_video.m3u8");
  const std::string first = "segment_video_000.ts";
  playlist.replace(playlist.find(first), first.size(), "http://127.0.0.1:" + std::to_string(port) + "/" + first);
  cloud.put("p1", "b1", "output_video.m3u8", playlist);

  const std::string text = test::error_text(download(default_args()));
  other.stop();
  serving.join();
  EXPECT_EQ(text.rfind("FFmpeg a échoué (téléchargement du média en ligne).\n", 0), 0u) << text;
  EXPECT_EQ(asked.load(), 0);
  EXPECT_TRUE(export_files().empty());
}

TEST_F(FfmpegDownload, ASoundPlaylistWithoutSoundFails) {
  publish_bundle();
  const std::string text = test::error_text(download(args(url("output_video.m3u8"), url("output_emb_1.m3u8"))));
  EXPECT_EQ(text.rfind("FFmpeg a échoué (téléchargement du média en ligne).\n", 0), 0u) << text;
  EXPECT_NE(text.find("1:a:0"), std::string::npos) << text;  // FFmpeg says which map failed
  EXPECT_TRUE(export_files().empty());
}

}  // namespace
}  // namespace vm::cloud_media
