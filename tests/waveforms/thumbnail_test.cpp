// Project thumbnails and frame strips: the FFmpeg argument lists, the cache decision over its gen
// and lock files, real renders (picture box, HDR transfers, strips) and the bounded runs.
#include <gtest/gtest.h>

#include <thread>

#include "engines/ffmpeg/setup.hpp"
#include "media/thumbnails/thumbnail.hpp"
#include "media/thumbnails/thumbnail_paths.hpp"
#include "support.hpp"

namespace vm::thumbnails {
namespace {

TEST(Thumbnail, CandidatesAndArguments) {
  // Builds the command for the first candidate of a duration; the last argument `true` puts the
  // `thumbnail=50` choice in front of the scaling.
  auto args_at = [](double d) {
    return single_frame_args("/v.mp4", "/c/p.jpg", thumbnail_candidates(d)[0], thumbnail_graph(false, "", false, true));
  };
  // The candidates are 10, 30, 50 and 75 percent of the duration: 12, 36, 60 and 90 s of 120.
  EXPECT_EQ(thumbnail_candidates(120), (std::vector<double>{12, 36, 60, 90}));
  // 10 percent of 5 s would be 0.5, so the first candidate is raised to 1 s.
  EXPECT_EQ(thumbnail_candidates(5), (std::vector<double>{1, 1.5, 2.5, 3.75}));
  // For three hours the shares would be 1080, 3240, 5400 and 8100 s; each is cut to its own
  // ceiling.
  EXPECT_EQ(thumbnail_candidates(3 * 3600), (std::vector<double>{30, 180, 600, 1200}));
  // A duration of 0 means it is not known, and fixed times are tried.
  EXPECT_EQ(thumbnail_candidates(0), (std::vector<double>{5, 10, 30, 60}));
  const std::string pick = "thumbnail=50,scale=480:270:force_original_aspect_ratio=decrease,pad=480:270:(ow-iw)/2:(oh-ih)/2:black";
  // The seek is split in two: a fast one before `-i` to 2 s ahead of the candidate, then a decoded
  // one for the rest. For 12 s that is 10 and 2. `-update 1` makes FFmpeg write one picture under
  // the given name.
  EXPECT_EQ(args_at(120), (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-ss", "10.000",
                                                    "-protocol_whitelist", "file,pipe,crypto", "-i", "/v.mp4", "-ss",
                                                    "2.000", "-frames:v", "1", "-vf", pick, "-q:v", "2", "-update", "1", "-y",
                                                    "/c/p.jpg"}));
  // Index 4 is the seek before the input and index 10 the one after it. The candidate of 1 s
  // leaves no room for the 2 s lead, so the first seek stops at 0 and the second covers the whole
  // second.
  EXPECT_EQ(args_at(5)[4], "0.000");
  EXPECT_EQ(args_at(5)[10], "1.000");
  EXPECT_EQ(args_at(3 * 3600)[4], "28.000");

  // The HDR graphs follow the transfer; without zscale everything is scaled as it is.
  EXPECT_NE(thumbnail_graph(true, "smpte2084", true, false).find("transferin=smpte2084,format=gbrpf32le,tonemap=hable"), std::string::npos);
  EXPECT_NE(thumbnail_graph(true, "arib-std-b67", true, false).find("transferin=arib-std-b67,format=gbrpf32le,tonemap=hable"), std::string::npos);
  // bt2020-10 has wide primaries but an ordinary brightness range, so the colours are converted to
  // bt709 without tone mapping, even with the HDR argument true.
  const std::string sdr2020 = thumbnail_graph(true, "bt2020-10", true, false);
  EXPECT_EQ(sdr2020.find("tonemap"), std::string::npos);
  EXPECT_NE(sdr2020.find("primariesin=bt2020:transferin=bt2020-10:m=bt709:p=bt709:t=bt709"), std::string::npos);
  EXPECT_EQ(thumbnail_graph(true, "smpte2084", false, false), kScalePadGraph);

  // The number is written in its shortest form, without trailing zeros or an exponent, and must
  // read back as the same time.
  EXPECT_EQ(frame_lock_text(12.5), "frame:12.5");
  EXPECT_EQ(frame_lock_text(3), "frame:3");
  EXPECT_EQ(frame_lock_text(0.0001), "frame:0.0001");
  EXPECT_EQ(parse_frame_lock("frame: 12.5 "), 12.5);
  // A text that is no number gives an empty result, not time 0, which would be a valid frame.
  EXPECT_FALSE(parse_frame_lock("frame:abc"));

  // Hours, minutes and seconds are added up: 60 + 30.5 = 90.5, and 3600 + 120 + 3.45 = 3723.45.
  // N/A gives an empty result.
  EXPECT_EQ(parse_duration_seconds("  Duration: 00:01:30.5, start"), 90.5);
  EXPECT_EQ(parse_duration_seconds("Duration: 01:02:03.45"), 3723.45);
  EXPECT_FALSE(parse_duration_seconds("Duration: N/A, bitrate: N/A"));

  // The first line is the generation, the second the source video. A carriage return or a leading
  // plus sign does no harm.
  EXPECT_EQ(parse_thumbnail_gen("4\r\n/a b.mp4 \n").generation, 4u);
  EXPECT_EQ(*parse_thumbnail_gen("+4\n/a.mp4").source, "/a.mp4");
  // A number too large for the generation reads as 0, which counts as old and leads to a new
  // render instead of an error.
  EXPECT_EQ(parse_thumbnail_gen("99999999999\n/a").generation, 0u);
  // A source line of blanks is the same as none.
  EXPECT_FALSE(parse_thumbnail_gen("4\n  ").source);

  // The duration is divided into count + 1 parts, so neither the start nor the end is taken: 60 /
  // 6 = 10 s apart.
  EXPECT_EQ(distribute_frame_timestamps(5, 60), (std::vector<double>{10, 20, 30, 40, 50}));
  // A count of 0 is treated as 1, which gives the middle, 90 / 2 = 45.
  EXPECT_EQ(distribute_frame_timestamps(0, 90), (std::vector<double>{45}));
  // Without a duration the frames are 10 s apart, starting at 5.
  EXPECT_EQ(distribute_frame_timestamps(3, 0), (std::vector<double>{5, 15, 25}));
}

// A fake FFmpeg that counts its renders in `calls` and writes `bytes` bytes to its last argument.
std::string counting_ffmpeg(const test::TempDir& tmp, const std::string& calls, int bytes, double delay = 0) {
  // The loop leaves the last argument, the output path, in `last`. The render is logged before the
  // sleep, so a run still under way is counted too.
  return test::fake_ffmpeg(tmp, "count.sh",
                           "for a; do last=$a; done\necho render >> '" + calls + "'\nsleep " + std::to_string(delay) +
                               "\nhead -c " + std::to_string(bytes) + " /dev/zero > \"$last\"");
}

struct App {
  // Must come first: it redirects the cache folder through the environment before the application
  // is built, and keeps the scratch folder until the application is gone.
  test::ScratchHome home;
  host::AppContext app{2, 2};
  std::shared_ptr<FfmpegState> ffmpeg = std::make_shared<FfmpegState>();
  explicit App(const std::string& ffmpeg_path = "") {
    register_thumbnail_commands(app.commands());
    app.states().manage(ffmpeg);
    FfmpegPaths p = test::system_ffmpeg();
    // Set whatever the system's FFmpeg can do, because a render without zscale writes no gen file
    // and the tests read that file.
    p.has_zscale = true;
    if (!ffmpeg_path.empty()) p.ffmpeg = ffmpeg_path;
    ffmpeg->store(p);
  }
  std::string dir() const { return home.cache() + "/thumbnails"; }
  host::Answer get(const std::string& project, const std::string& video, Json cached = Json()) {
    Json args = {{"projectId", project}, {"videoPath", video}};
    // Left out unless given, so the plain call tests the command's own default.
    if (!cached.is_null()) args["cachedOnly"] = cached;
    return test::call_wait(app, "get_or_generate_thumbnail", args);
  }
};

int count_lines(const std::string& path) {
  // The log does not exist before the first render; that counts as zero.
  const std::string s = test::exists(path) ? test::read_file(path) : "";
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

TEST(FfmpegThumbnail, CacheDecisionOverGenAndLockFiles) {
  test::TempDir tmp;
  const std::string calls = tmp.sub("calls");
  // 9,000 bytes are enough for a thumbnail to be accepted, while the 5,000 used further down are
  // too few.
  App a(counting_ffmpeg(tmp, calls, 9000));
  const std::string video = tmp.sub("v.mp4");
  test::run_ffmpeg(test::cat({test::video_src(), {"-c:v", "mpeg4", video}}));
  // The video is dated 1000 and each thumbnail 2000, so in the table age never asks for a render
  // and the gen and lock files alone decide.
  test::set_mtime(video, 1000);
  const std::string t = a.dir() + "/p.jpg", gen = a.dir() + "/p.gen", lock = a.dir() + "/p.lock";
  thumbnails::resolve_thumbnails_dir();

  // One state of the two files beside the thumbnail, with the number of renders it must cause and
  // the gen file it must leave.
  struct Case {
    const char* name;
    std::optional<std::string> gen;  // content of the gen file, none: absent
    std::optional<std::string> lock;
    int renders;
    std::optional<std::string> gen_after;  // none: unchanged
  };
  const std::string v = video;
  // Unlocked, an old generation, another source or a missing gen file causes a render, while a
  // current generation without a source is accepted. A custom lock prevents the render, and a
  // missing gen file is then written without a source. A frame lock allows a new render of its own
  // frame, but one that cannot be read leaves everything as it is.
  const Case cases[] = {
      {"old generation", "3\n/v.mp4", std::nullopt, 1, "4\n" + v},
      {"other video", "4\n/a.mp4", std::nullopt, 1, "4\n" + v},
      {"other video, locked", "4\n/a.mp4", "custom", 0, std::nullopt},
      {"current, no source", "4", std::nullopt, 0, std::nullopt},
      {"no gen file", std::nullopt, std::nullopt, 1, "4\n" + v},
      {"no gen file, locked", std::nullopt, "custom", 0, "4"},
      {"bad frame lock", "3", "frame:abc", 0, std::nullopt},
      {"frame lock, old gen", "3", "frame:0.5", 1, "4\n" + v},
  };
  for (const auto& c : cases) {
    // The thumbnail is written anew for each case, because a render in the case before has
    // replaced both its content and its date.
    test::write_file(t, std::string(9000, 'j'));
    test::set_mtime(t, 2000);
    std::filesystem::remove(gen);
    std::filesystem::remove(lock);
    if (c.gen) test::write_file(gen, *c.gen);
    if (c.lock) test::write_file(lock, *c.lock);
    // The log keeps growing over all cases, so the difference is what counts.
    const int before = count_lines(calls);
    host::Answer r = a.get("p", video);
    ASSERT_TRUE(r.ok) << c.name << ": " << test::error_text(r);
    // The path is the answer in each case, rendered or not.
    EXPECT_EQ(r.value, t) << c.name;
    EXPECT_EQ(count_lines(calls) - before, c.renders) << c.name;
    // Three levels: the expected new content, else the content the case began with, else the
    // marker for a file that must still be absent.
    const std::string want_gen = c.gen_after ? *c.gen_after : c.gen.value_or("<none>");
    EXPECT_EQ(test::exists(gen) ? test::read_file(gen) : "<none>", want_gen) << c.name;
  }

  // A thumbnail older than its video, or too small, is made again.
  std::filesystem::remove(lock);
  test::write_file(gen, "4\n" + v);
  // Generation and source are current here, so the date alone, 10 against the video's 1000, causes
  // the render.
  test::set_mtime(t, 10);
  int before = count_lines(calls);
  ASSERT_TRUE(a.get("p", video).ok);
  EXPECT_EQ(count_lines(calls) - before, 1);
  test::write_file(t, std::string(5000, 'j'));
  // Dated after the video, so the size alone causes this one.
  test::set_mtime(t, 5000);
  before = count_lines(calls);
  ASSERT_TRUE(a.get("p", video).ok);
  EXPECT_EQ(count_lines(calls) - before, 1);

  // cachedOnly never renders: a 5,000-byte thumbnail is "not cached" unless locked.
  test::write_file(t, std::string(5000, 'j'));
  std::filesystem::remove(lock);
  // The video path is empty: a cached lookup goes by the project id.
  EXPECT_EQ(test::error_text(a.get("p", "", true)), "thumbnail not cached");
  // With a lock the small size is accepted, since a locked picture is not to be replaced by a
  // render.
  test::write_file(lock, "cloud");
  EXPECT_EQ(a.get("p", "", true).value, t);
  EXPECT_EQ(test::error_text(a.get("none", "", true)), "thumbnail not cached");

  // The video moved away: the old thumbnail is answered; nothing at all: "video file not found".
  std::filesystem::remove(lock);
  // Generation 1 would normally cause a render. With the video gone none is possible, and an old
  // picture is better than an error.
  test::write_file(gen, "1");
  EXPECT_EQ(a.get("p", tmp.sub("moved.mp4")).value, t);
  EXPECT_EQ(test::error_text(a.get("q", tmp.sub("moved.mp4"))), "video file not found");

  // The id becomes part of a file name, so a separator, a colon or a lone dot is refused, and the
  // message repeats the id.
  for (const char* id : {"../x", "a:b", "."})
    EXPECT_EQ(test::error_text(a.get(id, video)), std::string("invalid project_id: ") + id);

  // Lock cleared: lock, thumbnail and gen file go.
  test::write_file(lock, "custom");
  ASSERT_TRUE(test::call_wait(a.app, "clear_project_thumbnail_lock", {{"projectId", "p"}}).ok);
  EXPECT_FALSE(test::exists(lock) || test::exists(t) || test::exists(gen));
  // Deleting a project that has no files succeeds, and the folder shared by all projects stays.
  ASSERT_TRUE(test::call_wait(a.app, "delete_thumbnail", {{"projectId", "nothing"}}).ok);
  EXPECT_TRUE(test::exists(a.dir()));
}

TEST(FfmpegThumbnail, TwoConcurrentRequestsMakeOneRender) {
  test::TempDir tmp;
  const std::string calls = tmp.sub("calls");
  // The delay of 0.4 s keeps the first render under way while the second request arrives, so the
  // second must wait for its result. Both succeed, with one line in the log.
  App a(counting_ffmpeg(tmp, calls, 9000, 0.4));
  const std::string video = tmp.sub("v.mp4");
  test::run_ffmpeg(test::cat({test::video_src(), {"-c:v", "mpeg4", video}}));
  auto first = std::async(std::launch::async, [&] { return a.get("p", video); });
  auto second = std::async(std::launch::async, [&] { return a.get("p", video); });
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);
  EXPECT_EQ(count_lines(calls), 1);
}

TEST(FfmpegThumbnail, RealRendersStripAndCustomImage) {
  test::TempDir tmp;
  App a;
  const std::string video = tmp.sub("v60.mp4");
  // 60 s makes the strip times round numbers, and with 2 frames a second and a group of 2 there is
  // a key frame each second.
  test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=60:size=160x90:rate=2", "-c:v", "mpeg4", "-g", "2", video});

  host::Answer r = test::call_wait(a.app, "get_or_generate_thumbnail", {{"projectId", "p"}, {"videoPath", video}});
  ASSERT_TRUE(r.ok) << test::error_text(r);
  EXPECT_EQ(test::read_file(a.dir() + "/p.gen"), "4\n" + video);
  // The exact list also catches a temporary file left beside the result.
  EXPECT_EQ(test::list_names(a.dir()), (std::vector<std::string>{"p.gen", "p.jpg"}));  // no sibling left

  r = test::call_wait(a.app, "extract_video_frames", {{"projectId", "p"}, {"videoPath", video}, {"count", 5}});
  ASSERT_TRUE(r.ok) << test::error_text(r);
  ASSERT_EQ(r.value.size(), 5u);
  for (int k = 0; k < 5; ++k) {
    // 60 s over 6 parts gives 10 to 50 s. The file names count from 0, so frame-0 is the picture
    // at 10 s.
    EXPECT_EQ(r.value[k]["timeSec"].get<double>(), 10.0 * (k + 1));
    EXPECT_EQ(r.value[k]["path"], a.dir() + "/frames/p/frame-" + std::to_string(k) + ".jpg");
    EXPECT_TRUE(test::exists(r.value[k]["path"]));
  }
  EXPECT_EQ(test::error_text(test::call_wait(a.app, "extract_video_frames", {{"projectId", "p"}, {"videoPath", tmp.sub("x")}, {"count", 1}})),
            "video file not found");

  r = test::call_wait(a.app, "set_project_thumbnail_from_frame", {{"projectId", "p"}, {"videoPath", video}, {"frameTime", 12.5}});
  ASSERT_TRUE(r.ok) << test::error_text(r);
  // The lock records the chosen time, which allows the same frame to be rendered again for a later
  // generation.
  EXPECT_EQ(test::read_file(a.dir() + "/p.lock"), "frame:12.5");

  // A 4000 x 3000 picture: 360 x 270 between black bars of 60 pixels.
  const std::string png = tmp.sub("big.png");
  test::run_ffmpeg({"-f", "lavfi", "-i", "color=white:s=4000x3000", "-frames:v", "1", png});
  EXPECT_EQ(test::error_text(test::call_wait(a.app, "set_custom_project_thumbnail", {{"projectId", "p"}, {"sourceImagePath", tmp.sub("none.png")}})),
            "image file not found");
  // The failed call must leave the earlier lock as it was; the source is checked before anything
  // is changed.
  EXPECT_EQ(test::read_file(a.dir() + "/p.lock"), "frame:12.5");
  r = test::call_wait(a.app, "set_custom_project_thumbnail", {{"projectId", "p"}, {"sourceImagePath", png}});
  ASSERT_TRUE(r.ok) << test::error_text(r);
  EXPECT_EQ(test::read_file(a.dir() + "/p.lock"), "custom");
  // A custom image has no source video, so the gen file holds the generation alone.
  EXPECT_EQ(test::read_file(a.dir() + "/p.gen"), "4");
  const std::string gray = tmp.sub("t.gray");
  test::run_ffmpeg({"-i", a.dir() + "/p.jpg", "-f", "rawvideo", "-pix_fmt", "gray", gray});
  const std::string px = test::read_file(gray);
  // Gray has one byte a pixel, so the size confirms the box of 480 x 270 before single pixels are
  // read.
  ASSERT_EQ(px.size(), 480u * 270u);
  // Rows follow one another, hence y * 480 + x. Without the cast a white pixel could read as a
  // negative number where `char` is signed.
  auto at = [&](int x, int y) { return static_cast<unsigned char>(px[y * 480 + x]); };
  // The picture covers columns 60 to 419. Columns 30 and 449 lie in the bars, 64 and 415 just
  // inside the edges, and row 5 shows that there is no bar on top. The limits of 30 and 220 leave
  // room for JPEG losses.
  EXPECT_LT(at(30, 135), 30);
  EXPECT_LT(at(449, 135), 30);
  EXPECT_GT(at(64, 135), 220);
  EXPECT_GT(at(415, 135), 220);
  EXPECT_GT(at(240, 5), 220);

  ASSERT_TRUE(test::call_wait(a.app, "delete_thumbnail", {{"projectId", "p"}}).ok);
  // The frame strip of the project goes with its thumbnail.
  EXPECT_TRUE(test::list_names(a.dir() + "/frames").empty());
  EXPECT_FALSE(test::exists(a.dir() + "/p.jpg") || test::exists(a.dir() + "/p.lock") || test::exists(a.dir() + "/p.gen"));
}

TEST(FfmpegThumbnail, PercentInTheCachePathAndStripBound) {
  test::TempDir tmp;
  App a;
  // A cache folder whose name reads as an image-sequence pattern.
  ::setenv("XDG_CACHE_HOME", a.home.tmp.dir("cache %d 100%").c_str(), 1);
  // `a.dir()` still names the folder set up by the fixture, so the new one is spelled out here.
  // FFmpeg's image writer could take `%d` in an output name for a frame number, and the files must
  // still land under this exact path.
  const std::string dir = a.home.tmp.sub("cache %d 100%") + "/app.velmaris/thumbnails";
  const std::string video = tmp.sub("v.mp4");
  test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=10:size=160x90:rate=2", "-c:v", "mpeg4", "-g", "2", video});

  host::Answer r = test::call_wait(a.app, "get_or_generate_thumbnail", {{"projectId", "p"}, {"videoPath", video}});
  ASSERT_TRUE(r.ok) << test::error_text(r);
  EXPECT_TRUE(test::exists(dir + "/p.jpg"));
  r = test::call_wait(a.app, "extract_video_frames", {{"projectId", "p"}, {"videoPath", video}, {"count", 2}});
  ASSERT_TRUE(r.ok) << test::error_text(r);
  // Both frames are there under their plain names, so the percent signs in the folder were not
  // expanded.
  EXPECT_EQ(test::list_names(dir + "/frames/p"), (std::vector<std::string>{"frame-0.jpg", "frame-1.jpg"}));

  // One FFmpeg run per frame in one task: beyond the page's strip the call is refused.
  r = test::call_wait(a.app, "extract_video_frames", {{"projectId", "p"}, {"videoPath", video}, {"count", 6}});
  EXPECT_FALSE(r.ok);
  // Six is refused as a whole, not cut down to five; the next line shows that five itself is
  // allowed.
  EXPECT_EQ(test::error_text(r), "Trop d'images demandées : 6 (au plus 5)");
  EXPECT_TRUE(test::call_wait(a.app, "extract_video_frames", {{"projectId", "p"}, {"videoPath", video}, {"count", 5}}).ok);
}

TEST(FfmpegThumbnail, HdrTransfersAreCarriedIntoTheGraph) {
  test::TempDir tmp;
  App a;
  for (const std::string trc : {"smpte2084", "arib-std-b67"}) {
    // At 5 frames a second, 20 s hold 100 frames. The first candidate, 10 percent or 2 s, leaves
    // 90 of them, enough for the batch of 50.
    const std::string video = tmp.sub(trc + ".mp4");
    // Long enough for a batch of 50 frames past the first candidate.
    test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=20:size=64x36:rate=5", "-pix_fmt", "yuv420p10le", "-c:v",
                      "libx265", "-preset", "ultrafast", "-x265-params",
                      "log-level=error:colorprim=bt2020:colormatrix=bt2020nc:transfer=" + trc, video});
    // The transfer is read from the encoded file by the real ffprobe, then handed to the graph
    // under the same name.
    const ThumbnailProbe p = probe_thumbnail_video(video, test::system_ffmpeg().ffprobe);
    EXPECT_TRUE(p.hdr) << trc;
    EXPECT_EQ(p.transfer, trc);
    EXPECT_NE(thumbnail_graph(p.hdr, p.transfer, true, true).find("transferin=" + trc), std::string::npos);
    host::Answer r = test::call_wait(a.app, "get_or_generate_thumbnail", {{"projectId", trc}, {"videoPath", video}});
    EXPECT_TRUE(r.ok) << trc << ": " << test::error_text(r);
    EXPECT_EQ(test::read_file(a.dir() + "/" + trc + ".gen"), "4\n" + video);
  }

  // Without zscale the picture is scaled as it is and no gen file is written, so the thumbnail
  // is made again once an FFmpeg with zscale is in use.
  FfmpegPaths plain = test::system_ffmpeg();
  plain.has_zscale = false;
  // The state is shared with the running application, so the next command already uses these
  // paths.
  a.ffmpeg->store(plain);
  const std::string video = tmp.sub("smpte2084.mp4");
  // A project id not used before, so no earlier thumbnail can answer in place of a render.
  host::Answer r = test::call_wait(a.app, "get_or_generate_thumbnail", {{"projectId", "nozscale"}, {"videoPath", video}});
  ASSERT_TRUE(r.ok) << test::error_text(r);
  EXPECT_TRUE(test::exists(a.dir() + "/nozscale.jpg"));
  EXPECT_FALSE(test::exists(a.dir() + "/nozscale.gen"));
}

TEST(FfmpegThumbnail, HangingRunsEndAtTheirBound) {
  test::TempDir tmp;
  // A duration is printed before the hang. The `exec` leaves no shell behind with a child that
  // would hold the output open after the kill.
  const std::string hang = test::fake_ffmpeg(tmp, "hang.sh", "echo 'Duration: 00:00:09.00' >&2\nexec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  // The duration was already printed, yet a run that does not end within its bound gives no
  // result.
  EXPECT_FALSE(probe_duration(hang, tmp.sub("v.mp4"), std::chrono::milliseconds(500)));
  try {
    run_ffmpeg_capture(hang, {"-i", "x"}, std::chrono::milliseconds(500));
    FAIL();
  } catch (const ThumbnailError& e) {
    EXPECT_EQ(std::string(e.what()), "timeout");
  }
  // Two bounds of 500 ms make about 1 s; 5 s leaves room for a slow machine and stays well below
  // the 30 s of the sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(kThumbnailRunTimeout, std::chrono::seconds(15));

  const std::string fail = test::fake_ffmpeg(tmp, "fail.sh", "echo '  broken input  ' >&2\nexit 1");
  try {
    // No bound is passed, so this run uses the default one.
    run_ffmpeg_capture(fail, {});
    FAIL();
  } catch (const ThumbnailError& e) {
    // The error output becomes part of the message with the blanks around it removed.
    EXPECT_EQ(std::string(e.what()), "ffmpeg failed: broken input");
  }
}

}  // namespace
}  // namespace vm::thumbnails
