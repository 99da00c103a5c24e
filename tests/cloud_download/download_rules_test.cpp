// The rules of the cloud media download that need no FFmpeg run: the output file's name, the
// command line, progress lines, which addresses are accepted, and the commands' refusals, which
// start nothing and send nothing.
#include <gtest/gtest.h>

#include "cloud/cloud_media/download.hpp"
#include "cloud/cloud_media/download_relay.hpp"
#include "storage/project/project_id.hpp"
#include "support.hpp"

namespace vm::cloud_media {
namespace {

TEST(DownloadRules, TheFileKeepsOnlyLettersDigitsAndHyphensOfTheId) {
  // Other characters are dropped, not replaced: a/b..c:D-1 loses the slash, both dots and the
  // colon and becomes abcD-1. Only ASCII letters count, so é goes too. An id with nothing left
  // gives the bare extension.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a/b..c:D-1", "abcD-1.mp4"},
      {"/:.._", ".mp4"},
      {"", ".mp4"},
      {"0190f3a2-7c4e-7d1b-9a5e-3f2b1c0d9e8f", "0190f3a2-7c4e-7d1b-9a5e-3f2b1c0d9e8f.mp4"},
      {"é-x", "-x.mp4"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(download_file_name(id), name) << id;

  test::ScratchHome home;
  // Asking for the path also creates the folder, but no file in it; the removal below relies on
  // that, since it takes only an empty directory.
  EXPECT_EQ(cloud_export_download_path("a/b..c:D-1"), home.cache() + "/cloud-export/abcD-1.mp4");
  EXPECT_TRUE(test::exists(home.cache() + "/cloud-export"));
  // A file where the folder should be: the system's text alone.
  std::filesystem::remove(home.cache() + "/cloud-export");
  test::write_file(home.cache() + "/cloud-export", "x");
  try {
    cloud_export_download_path("p1");
    ADD_FAILURE();
  } catch (const DownloadError& e) {
    EXPECT_EQ(std::string(e.what()), "Not a directory (os error 20)");
  }
}

TEST(DownloadRules, TheCommandLineHas36ArgumentsAndNoCredential) {
  const auto a = cloud_download_args({"http://127.0.0.1:9/_native_audio/s/v.m3u8", "http://127.0.0.1:9/_native_audio/s/a.m3u8"},
                                     "/c/p1.mp4");
  // FFmpeg applies input options to the next -i only, so the whole group is repeated for each
  // address. The timeout is in microseconds, 15 seconds here. The whitelist leaves out https and
  // file, so a playlist cannot make FFmpeg open either.
  const std::vector<std::string> input{"-rw_timeout", "15000000", "-reconnect", "1", "-reconnect_streamed", "1",
                                       "-reconnect_delay_max", "5", "-protocol_whitelist", "http,tcp,crypto", "-i"};
  std::vector<std::string> expected{"-nostdin", "-y"};
  expected.insert(expected.end(), input.begin(), input.end());
  expected.push_back("http://127.0.0.1:9/_native_audio/s/v.m3u8");
  expected.insert(expected.end(), input.begin(), input.end());
  expected.push_back("http://127.0.0.1:9/_native_audio/s/a.m3u8");
  // Picture comes from the first input and sound from the second, both copied without encoding.
  // Progress goes to standard error, among FFmpeg's own messages. The total is 2 leading
  // arguments, twice 12 for the inputs and 10 here, which makes 36.
  expected.insert(expected.end(),
                  {"-map", "0:v:0", "-map", "1:a:0", "-c", "copy", "-progress", "pipe:2", "-nostats", "/c/p1.mp4"});
  EXPECT_EQ(a, expected);
  EXPECT_EQ(a.size(), 36u);
  // The byte 0xff is not valid UTF-8 and becomes the replacement character U+FFFD.
  EXPECT_EQ(cloud_download_args({"v", "a"}, "/c/\xff.mp4").back(), "/c/\xEF\xBF\xBD.mp4");
}

TEST(DownloadRules, PositionReportsBecomeClampedProgress) {
  struct Case {
    std::string line;
    double total;
    // Empty when the line is no position report, in which case no progress may come out of it.
    std::optional<double> processed;
  };
  // 2500000 microseconds are 2.5 seconds; 25000000 would be 25 and is held at the total of 10, and
  // a negative position is raised to 0. With a total of 0 both bounds meet, so the position is 0
  // as well. The clock form out_time is not read.
  const std::vector<Case> cases{
      {"out_time_ms=2500000", 10, 2.5},  // both keys carry microseconds
      {"out_time_us=2500000", 10, 2.5},
      {"out_time_us= 2500000 ", 10, 2.5},
      {"out_time_us=-1000000", 10, 0.0},
      {"out_time_us=25000000", 10, 10.0},  // never past the total
      {"out_time_us=2500000", 0, 0.0},
      {"out_time_us=N/A", 10, std::nullopt},
      {"out_time_us=", 10, std::nullopt},
      {"out_time=00:00:02.500000", 10, std::nullopt},
      {"frame=12", 10, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto p = download_progress(c.line, c.total);
    // Must stop the test on a mismatch, as both optionals are dereferenced below.
    ASSERT_EQ(p.has_value(), c.processed.has_value()) << c.line;
    if (!p) continue;
    EXPECT_DOUBLE_EQ((*p)["processedSec"].get<double>(), *c.processed) << c.line;
    EXPECT_DOUBLE_EQ((*p)["totalSec"].get<double>(), c.total) << c.line;
    EXPECT_EQ(p->size(), 2u);
  }
  EXPECT_EQ(clamped_total(-3), 0.0);
  // NaN compares false with everything, so a plain lower bound might let it through; it has to end
  // as 0 like a negative total.
  EXPECT_EQ(clamped_total(std::nan("")), 0.0);
  EXPECT_EQ(clamped_total(12.5), 12.5);
}

TEST(DownloadRules, PlaylistNamesOfABundle) {
  using shot_detection::is_audio_playlist_name;
  using shot_detection::is_video_playlist_name;
  // The number after output_emb_ passes with one digit and with five, and fails below with none,
  // with six or with a sign. A stem id may hold letters, digits, hyphens and underscores, but no
  // dot, and 161 characters are too many.
  for (const std::string& n : std::vector<std::string>{"output_emb_0.m3u8", "output_emb_12345.m3u8", "output_stem_vocals.m3u8",
                              "output_stem_h0123456789abcdef0123456789abcdef.m3u8", "output_stem_a-b_c.m3u8"})
    EXPECT_TRUE(is_audio_playlist_name(n)) << n;
  for (const std::string& n : std::vector<std::string>{"output_emb_.m3u8", "output_emb_x.m3u8", "output_emb_123456.m3u8", "output_stem_.m3u8",
                              "output_stem_a.b.m3u8", "output_emb_0.ts", "output_video.m3u8", "master.m3u8",
                              "output_stem_" + std::string(161, 'a') + ".m3u8", "output_emb_-1.m3u8"})
    EXPECT_FALSE(is_audio_playlist_name(n)) << n;
  EXPECT_TRUE(is_video_playlist_name("master.m3u8"));
  EXPECT_TRUE(is_video_playlist_name("output_video.m3u8"));
  EXPECT_FALSE(is_video_playlist_name("output_emb_0.m3u8"));
  // Shot detection still takes only a picture.
  EXPECT_THROW(shot_detection::classify_video_address("https://c.test/api/v1/projects/p/media/proxy/b/output_emb_0.m3u8"),
               shot_detection::ShotDetectionError);
  // The general classifier takes the very address refused just above, so sound is accepted only by
  // callers that ask for either kind.
  EXPECT_EQ(shot_detection::classify_media_address("https://c.test/api/v1/projects/p/media/proxy/b/output_emb_0.m3u8")->name,
            "output_emb_0.m3u8");
}

TEST(DownloadRules, BothAddressesMustBePlaylistsOfTheProjectsOneBundle) {
  const std::string base = "https://cloud.test/api/v1/projects/";
  const std::string video = base + "p1/media/proxy/b1/output_video.m3u8";
  const std::string audio = base + "p1/media/proxy/b1/output_emb_0.m3u8";
  // Token and duration stay fixed, so each outcome depends on the project and the two addresses
  // alone.
  auto args = [](std::string project, std::string v, std::string a) {
    return CloudMediaDownloadArgs{std::move(project), std::move(v), std::move(a), "t", 1};
  };
  const DownloadSources ok = check_download_sources(args("p1", video, audio));
  EXPECT_EQ(ok.video.bundle, "b1");
  EXPECT_EQ(ok.audio.name, "output_emb_0.m3u8");
  // Another host is accepted: it is never contacted, the relay reads from its own base.
  EXPECT_NO_THROW(check_download_sources(args("p1", "http://other.test:81/api/v1/projects/p1/media/proxy/b1/master.m3u8",
                                              base + "p1/media/proxy/b1/output_stem_s-1.m3u8")));

  struct Refusal {
    CloudMediaDownloadArgs args;
    std::string value;  // named by the refusal
  };
  // The value shows which check spoke. A bad project id is named before either address is looked
  // at. Project p2 with two p1 addresses names the video, so that one is checked first. With
  // bundles b2 and b1 the video passes by itself and the audio is named for not matching it.
  // Queries, user names, local paths, segments and escaped dots are refused as well.
  const std::vector<Refusal> refusals{
      {args("", video, audio), ""},
      {args(".", video, audio), "."},
      {args("..", video, audio), ".."},
      {args("p/1", video, audio), "p/1"},
      {args("p2", video, audio), video},  // the addresses belong to another project
      {args("p1", base + "p1/media/proxy/b2/output_video.m3u8", audio), audio},  // two bundles
      {args("p1", audio, audio), audio},  // a sound where the picture is expected
      {args("p1", video, video), video},  // and the other way round
      {args("p1", video, base + "p2/media/proxy/b1/output_emb_0.m3u8"), base + "p2/media/proxy/b1/output_emb_0.m3u8"},
      {args("p1", video + "?token=x", audio), video + "?token=x"},
      {args("p1", "https://u:pw@cloud.test/api/v1/projects/p1/media/proxy/b1/output_video.m3u8", audio),
       "https://u:pw@cloud.test/api/v1/projects/p1/media/proxy/b1/output_video.m3u8"},
      {args("p1", "/cache/output_video.m3u8", audio), "/cache/output_video.m3u8"},
      {args("p1", "file:///etc/passwd", audio), "file:///etc/passwd"},
      {args("p1", video, base + "p1/media/proxy/b1/segment_emb_0_000.ts"), base + "p1/media/proxy/b1/segment_emb_0_000.ts"},
      {args("p1", video, base + "p1/media/proxy/%2e%2e/output_emb_0.m3u8"), base + "p1/media/proxy/%2e%2e/output_emb_0.m3u8"},
  };
  for (const auto& r : refusals) {
    try {
      check_download_sources(r.args);
      ADD_FAILURE() << r.value;
    } catch (const DownloadError& e) {
      // The message repeats the value exactly as given, neither shortened nor normalised.
      EXPECT_EQ(std::string(e.what()), "refused: " + r.value);
    }
  }
}

// Answers that come before any FFmpeg run or request: each leaves FFmpeg unstarted (a logging
// stand-in records every start) and the cloud unasked.
struct Refusals : test::DownloadApp {
  // The base class is built first, so its scratch folder exists when this path is formed, and the
  // constructor then writes the path into the script.
  std::string log = home.tmp.sub("ffmpeg-calls");
  Refusals() { use_ffmpeg(test::fake_ffmpeg(home.tmp, "log.sh", "echo \"$*\" >> '" + log + "'\nexit 1")); }
  void expect_nothing_started() {
    // The script creates the log on its first start, so a missing file means FFmpeg was never run.
    EXPECT_FALSE(test::exists(log));
    EXPECT_TRUE(cloud.seen().empty());
  }
};

TEST_F(Refusals, ArgumentFaultsAreTheDispatchersTexts) {
  Json a = default_args();
  // Only the inner field goes; the outer args key stays. Without that key, as in the last call of
  // this test, the dispatcher answers with a different text.
  a["args"].erase("audioUrl");
  EXPECT_EQ(test::error_text(download(a)),
            "invalid args `args` for command `download_cloud_media`: missing field `audioUrl`");
  a = default_args();
  // A number given as text is refused, not converted.
  a["args"]["totalDurationSec"] = "4";
  EXPECT_EQ(test::error_text(download(a)),
            "invalid args `args` for command `download_cloud_media`: invalid type: string \"4\", expected f64");
  EXPECT_EQ(test::error_text(test::call_wait(app, "download_cloud_media")),
            "command download_cloud_media missing required key args");
  expect_nothing_started();
}

TEST_F(Refusals, RefusedAddressesAndRelayRefusals) {
  // With the bundle published, a refusal cannot be put down to absent media.
  publish_bundle();
  EXPECT_EQ(test::error_text(download(args(url("output_video.m3u8"), url("output_emb_0.m3u8", "p2")))),
            "refused: " + url("output_emb_0.m3u8", "p2"));
  // Signed out, no token given: the relay's own message.
  EXPECT_EQ(test::error_text(download(args(url("output_video.m3u8"), url("output_emb_0.m3u8"), 4.0, ""))),
            "Vous êtes déconnecté. Reconnectez-vous pour lire le média en ligne.");
  expect_nothing_started();
  EXPECT_TRUE(test::list_names(export_dir()).empty());
}

TEST_F(Refusals, FfmpegNotReadyAndCleanupWithoutAFile) {
  // A state that was never made ready, in a context of its own, so the fixture's prepared FFmpeg
  // plays no part.
  auto empty = std::make_shared<FfmpegState>();
  host::AppContext bare{1, 1};
  bare.states().manage(empty);
  manage_cloud_download_state(bare.states());
  register_cloud_download_commands(bare.commands());
  EXPECT_EQ(test::error_text(test::call_wait(bare, "download_cloud_media", default_args())),
            "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)");

  // Cleaning up a download that does not exist succeeds with null, so a caller need not check
  // first.
  EXPECT_TRUE(test::call_wait(app, "cleanup_cloud_media_download", {{"projectId", "nothing-here"}}).value.is_null());
  test::write_file(output(), "old");
  const host::Answer cleaned = test::call_wait(app, "cleanup_cloud_media_download", {{"projectId", "p1"}});
  EXPECT_TRUE(cleaned.ok && cleaned.value.is_null());
  EXPECT_FALSE(test::exists(output()));

  // Ids outside the id rule are refused and name no file, even when their kept characters would
  // name another project's download.
  test::write_file(output("V.mp4"), "other project");
  test::write_file(output(".mp4"), "unnamed");
  // Reduced to their kept characters, ../V, V/ and V with a newline would all name V.mp4, and the
  // empty id and the dot would name .mp4, the two files just written. The id a:V would give
  // aV.mp4, which does not exist, so for it the refusal itself is the check.
  for (const std::string id : {"../V", "V/", "V\n", "", ".", "a:V"}) {
    const host::Answer refused = test::call_wait(app, "cleanup_cloud_media_download", {{"projectId", id}});
    EXPECT_FALSE(refused.ok) << id;
    EXPECT_EQ(test::error_text(refused), "invalid project_id: " + storage::id_text(id)) << id;
  }
  EXPECT_TRUE(test::exists(output("V.mp4")));
  EXPECT_TRUE(test::exists(output(".mp4")));
  // The plain id does remove the file, which shows that it survived the loop because of the
  // refusals and not because the path was wrong.
  EXPECT_TRUE(test::call_wait(app, "cleanup_cloud_media_download", {{"projectId", "V"}}).ok);
  EXPECT_FALSE(test::exists(output("V.mp4")));
  // A cancel with no download running is a success with null, not an error.
  EXPECT_TRUE(test::call_wait(app, "cancel_cloud_media_download").value.is_null());
  expect_nothing_started();
}

}  // namespace
}  // namespace vm::cloud_media
