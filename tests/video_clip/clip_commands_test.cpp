// The clip commands as the interface calls them: refusals, deletions and extractions with the
// machine's FFmpeg (Ffmpeg* suites) or a stand-in that fails on cue.
#include <gtest/gtest.h>

#include "engines/ffmpeg/decimals.hpp"
#include "job_app.hpp"
#include "export/video_clip/preview_frame.hpp"
#include "media/waveform/base64.hpp"

namespace vm::video_clip {
namespace {

using test::JobApp;

// Wraps the extraction fields in an "args" object, the shape run_video_clip_extract takes. The
// numbers are doubles here, so a test that needs a wrong type, such as a string for startSec, has
// to write its JSON by hand.
Json clip_args(const std::string& project, const std::string& src, const std::string& dest, double start, double end,
               bool hdr = false) {
  return Json{{"args",
               {{"projectId", project}, {"srcPath", src}, {"destFilename", dest}, {"startSec", start},
                {"endSec", end}, {"sourceIsHdr", hdr}}}};
}

// Each case spoils one argument and keeps the others valid, so the text that comes back tells
// which check refused.
TEST(ClipCommands, RefusalsBeforeAnyWork) {
  JobApp app;
  const std::string src = app.dir.sub("src.mp4");
  // The file has to exist, otherwise the cases with a bad name or project could be answered by the
  // not-found text. Its content never matters, because no case gets as far as decoding.
  test::write_file(src, "not really a video");
  using namespace std::string_literals;
  struct Case {
    Json args;
    std::string error;
  };
  // A folder given as source gets the same text as a missing file. The s suffix keeps the NUL byte
  // inside "p\0", which a plain C string would cut off; the message shows such an id quoted and
  // escaped, while printable ids appear bare.
  const Case cases[] = {
      {clip_args("p1", src, "", 0, 1), "invalid dest_filename: "},
      {clip_args("p1", src, "../x.mp4", 0, 1), "invalid dest_filename: ../x.mp4"},
      {clip_args("p1", app.dir.sub("missing.mp4"), "c.mp4", 0, 1), "fichier introuvable: " + app.dir.sub("missing.mp4")},
      {clip_args("p1", app.dir.path(), "c.mp4", 0, 1), "fichier introuvable: " + app.dir.path()},
      {clip_args("a:b", src, "c.mp4", 0, 1), "invalid project_id: a:b"},
      {clip_args(".", src, "c.mp4", 0, 1), "invalid project_id: ."},
      {clip_args("p\0"s, src, "c.mp4", 0, 1), "invalid project_id: \"p\\0\""},
  };
  for (const auto& c : cases) EXPECT_EQ(app.error("run_video_clip_extract", c.args), c.error) << c.args;
  // A refused id must leave no trace, so no folder named after it may appear among the clips.
  EXPECT_FALSE(test::exists(app.dir.sub("data/app.velmaris/media/clips/a:b")));
}

TEST(ClipCommands, DeletesOneClipOrTheWholeFolder) {
  // Deleting needs no FFmpeg, so the application is built without a ready one.
  JobApp app(false);
  const std::string folder = app.clips_dir("p1");
  test::write_file(folder + "/extrait-1.mp4", "clip");
  test::write_file(app.dir.sub("outside.mp4"), "keep");
  ::symlink(app.dir.sub("outside.mp4").c_str(), (folder + "/link.mp4").c_str());

  // The answer's value tells whether something was deleted: true the first time, and false for the
  // same name again, which is not an error.
  EXPECT_EQ(app.call("delete_project_clip_file", {{"projectId", "p1"}, {"filename", "extrait-1.mp4"}}).value, true);
  EXPECT_FALSE(test::exists(folder + "/extrait-1.mp4"));
  EXPECT_EQ(app.call("delete_project_clip_file", {{"projectId", "p1"}, {"filename", "extrait-1.mp4"}}).value, false);
  // A link is removed as a link: what it points at stays.
  EXPECT_EQ(app.call("delete_project_clip_file", {{"projectId", "p1"}, {"filename", "link.mp4"}}).value, true);
  EXPECT_TRUE(test::exists(app.dir.sub("outside.mp4")));
  // A missing folder answers false and is not created, whatever the id's length.
  const std::string long_id(5000, 'p');
  // A 5000-character name is longer than common Linux file systems accept, so the lookup fails for
  // another reason than a plain "not found". Both must end in the same false.
  for (const std::string& project : {std::string("p2"), long_id})
    EXPECT_EQ(app.call("delete_project_clip_file", {{"projectId", project}, {"filename", "x.mp4"}}).value, false);
  EXPECT_FALSE(test::exists(app.clips_dir("p2")));
  // Both ids pass their rules before anything is looked at on disk.
  EXPECT_EQ(app.error("delete_project_clip_file", {{"projectId", long_id}, {"filename", "../x.mp4"}}),
            "invalid filename: ../x.mp4");
  // An id too long to exist as a folder has nothing to delete, which counts as success here as
  // well.
  EXPECT_EQ(app.error("delete_project_clips", {{"projectId", long_id}}), "");

  EXPECT_EQ(app.error("delete_project_clip_file", {{"projectId", "p1"}, {"filename", "12:30.mp4"}}),
            "invalid filename: 12:30.mp4");
  // A control character is escaped and quoted in the message, so the error stays on one line.
  EXPECT_EQ(app.error("delete_project_clip_file", {{"projectId", "p1"}, {"filename", "a\nb"}}),
            "invalid filename: \"a\\nb\"");
  EXPECT_EQ(app.error("delete_project_clip_file", {{"projectId", "../p1"}, {"filename", "x.mp4"}}),
            "invalid project_id: ../p1");
  // With filename left out, only the presence of an error is checked, not its wording.
  EXPECT_NE(app.error("delete_project_clip_file", {{"projectId", "p1"}}), "");

  // The earlier deletions took files out but left the folder. A new file in it makes the next call
  // prove that a folder with content goes too.
  test::write_file(folder + "/extrait-2.mp4", "clip");
  EXPECT_TRUE(app.call("delete_project_clips", {{"projectId", "p1"}}).ok);
  EXPECT_FALSE(test::exists(folder));
  EXPECT_TRUE(app.call("delete_project_clips", {{"projectId", "p3"}}).ok);
  EXPECT_FALSE(test::exists(app.clips_dir("p3")));
  // As a path, "." would mean the folder that holds the clips of all projects, so accepting it
  // would delete them together. The last check confirms that this folder is still there.
  EXPECT_EQ(app.error("delete_project_clips", {{"projectId", "."}}), "invalid project_id: .");
  EXPECT_TRUE(test::exists(app.dir.sub("data/app.velmaris/media/clips")));
}

// A 60-s source with sound, made once for the suite.
class FfmpegClip : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, because encoding a minute of video for each test
  // would be slow. The tests share the result and must only read it. Picture and sound come from
  // FFmpeg's own generators, so no media file is needed; -g 25 at 25 frames per second puts key
  // frames at most one second apart.
  static void SetUpTestSuite() {
    source_dir_ = new test::TempDir;
    test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=60", "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a",
                      "aac", "-shortest", source()});
  }
  static void TearDownTestSuite() { delete source_dir_; }
  // Valid only between the suite's set-up and tear-down, while source_dir_ points at a folder.
  static std::string source() { return source_dir_->sub("source.mp4"); }
  // A pointer instead of an object, so that the folder is made when the suite runs and not when
  // the program loads.
  static test::TempDir* source_dir_;
};
test::TempDir* FfmpegClip::source_dir_ = nullptr;

TEST_F(FfmpegClip, ExtractsTenSecondsAsH264AndAac) {
  JobApp app;
  const host::Answer a = app.call("run_video_clip_extract", clip_args("p1", source(), "extrait-a.mp4", 10, 20));
  ASSERT_TRUE(a.ok) << a.value;
  const std::string out = app.clips_dir("p1") + "/extrait-a.mp4";
  EXPECT_EQ(a.value, out);
  EXPECT_EQ(test::probe_entry(out, "v:0", "stream=codec_name"), "h264");
  EXPECT_EQ(test::probe_entry(out, "a:0", "stream=codec_name"), "aac");
  // The tolerance is one frame, 1/25 = 0.04 s, since a cut can only fall on a frame; the 1e-9
  // absorbs floating-point rounding.
  EXPECT_NEAR(std::stod(test::probe_entry(out, "v:0", "stream=duration")), 10.0, 0.04 + 1e-9);
  const auto progress = app.events.named("video-clip-progress");
  ASSERT_FALSE(progress.empty());
  for (const auto& e : progress) {
    // The total is the length of the range, 20 - 10 = 10. Processed time counts from the start of
    // the clip; a position in the source would run up to 20 and break the upper bound below.
    EXPECT_EQ(e.payload["totalSec"], 10.0);
    EXPECT_GE(e.payload["processedSec"].get<double>(), 0.0);
    EXPECT_LE(e.payload["processedSec"].get<double>(), 10.0);
  }
}

TEST_F(FfmpegClip, CancelAnswersNullAndLeavesNoFile) {
  JobApp app;
  // Started without waiting for the answer, so that this thread can cancel it. The full 60 s range
  // gives the job enough work to be still running by then.
  auto answer = app.start("run_video_clip_extract", clip_args("p1", source(), "extrait-c.mp4", 0, 60));
  // A progress event proves that the extraction is under way. A cancel sent earlier could be wiped
  // out when the extraction clears the flag at its start.
  ASSERT_TRUE(app.events.wait_for([](const host::Event& e) { return e.name == "video-clip-progress"; }));
  EXPECT_TRUE(app.call("cancel_video_clip_extract").ok);
  // Waiting for the answer first means that the job has ended before the folder is inspected.
  const host::Answer a = answer.get();
  ASSERT_TRUE(a.ok) << a.value;
  // A cancel is a success with a null value, which tells it apart from a failure and from the path
  // of a finished clip.
  EXPECT_TRUE(a.value.is_null());
  EXPECT_FALSE(test::exists(app.clips_dir("p1") + "/extrait-c.mp4"));
  // The flag stays raised only until the next extraction clears it.
  EXPECT_TRUE(app.call("run_video_clip_extract", clip_args("p1", source(), "extrait-d.mp4", 0, 1)).value.is_string());
}

// A range FFmpeg would answer with an empty file is refused before it starts, naming the field.
TEST_F(FfmpegClip, RangesWithoutPictureAreRefused) {
  JobApp app;
  // With start 3 and end 1 each number is fine alone; the message names endSec as the field to
  // correct.
  EXPECT_EQ(app.error("run_video_clip_extract", clip_args("p1", source(), "extrait-r.mp4", 3, 1)),
            "Valeur invalide pour « endSec » : la fin doit venir après le début.");
  // The container's real duration is probed because encoding may leave it slightly off 60 s, and
  // the message quotes that number.
  const std::string duration = ffmpeg_text::decimals(std::stod(test::probe_entry(source(), "", "format=duration")));
  EXPECT_EQ(app.error("run_video_clip_extract", clip_args("p1", source(), "extrait-r.mp4", 70, 80)),
            "Valeur invalide pour « startSec » : le début est au-delà de la fin de la vidéo (" + duration + " s).");
  // The string "0" is not converted to a number, even though it would read as one.
  EXPECT_EQ(app.error("run_video_clip_extract", {{"args", {{"projectId", "p1"}, {"srcPath", source()},
                                                          {"destFilename", "x.mp4"}, {"startSec", "0"}, {"endSec", 1},
                                                          {"sourceIsHdr", false}}}}),
            "Valeur invalide pour « startSec » : un nombre est attendu.");
  EXPECT_FALSE(test::exists(app.clips_dir("p1") + "/extrait-r.mp4"));
}

TEST_F(FfmpegClip, HardwareFailureFallsBackToSoftware) {
  JobApp app;
  // The script fails only when an argument is exactly h264_nvenc and otherwise runs the real
  // FFmpeg, so a second attempt with another encoder can succeed.
  app.use_ffmpeg(test::ffmpeg_failing_on(app.dir, "h264_nvenc", "Cannot load libcuda.so.1"));
  // Storing the encoder by hand makes the command try hardware first, whatever this machine has.
  app.app.states().try_get<proxy::HwAccelState>()->store(proxy::HwEncoder::Nvenc);
  const host::Answer a = app.call("run_video_clip_extract", clip_args("p1", source(), "extrait-n.mp4", 0, 2));
  ASSERT_TRUE(a.ok) << a.value;
  // Both encoders produce the codec name h264. Since the script refuses h264_nvenc, a readable
  // file can only come from the fallback.
  EXPECT_EQ(test::probe_entry(a.value.get<std::string>(), "v:0", "stream=codec_name"), "h264");
}

TEST_F(FfmpegClip, LastAttemptFailureNamesFfmpegsLines) {
  JobApp app;
  // libx264 is the software encoder, so nothing is left to try after it and its error output must
  // reach the caller.
  app.use_ffmpeg(test::ffmpeg_failing_on(app.dir, "libx264", "Unknown encoder libx264"));
  EXPECT_EQ(app.error("run_video_clip_extract", clip_args("p1", source(), "extrait-f.mp4", 0, 2)),
            "FFmpeg a échoué (extraction de l'extrait).\nUnknown encoder libx264");
  EXPECT_FALSE(test::exists(app.clips_dir("p1") + "/extrait-f.mp4"));
}

// Preview frames: the data URL's JPEG, and the HLG chain for an HLG source.
std::string decoded_jpeg(const std::string& data_url) {
  // rfind with position 0 matches only at the very start, which makes it a "starts with" test.
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_EQ(data_url.rfind(prefix, 0), 0u);
  std::string err;
  // A failed decode becomes an empty string, which the callers' size checks then report.
  return waveform::base64_decode(data_url.substr(prefix.size()), err).value_or("");
}

TEST_F(FfmpegClip, PreviewFrameIsAJpegOfTheAskedWidth) {
  JobApp app;
  // Here sourceIsHdr stands beside "args", not inside it as for an extraction. The last call of
  // this test leaves it out and must get an error.
  const host::Answer a =
      app.call("video_preview_frame", {{"args", {{"srcPath", source()}, {"timeSec", 12.3}, {"width", 640}}},
                                       {"sourceIsHdr", false}});
  ASSERT_TRUE(a.ok) << a.value;
  const std::string jpeg = decoded_jpeg(a.value.get<std::string>());
  ASSERT_GT(jpeg.size(), 3u);
  // A JPEG starts with the marker FF D8, and the FF after it opens the next marker.
  EXPECT_EQ(jpeg.substr(0, 3), std::string("\xFF\xD8\xFF"));
  test::write_file(app.dir.sub("frame.jpg"), jpeg);
  EXPECT_EQ(test::probe_entry(app.dir.sub("frame.jpg"), "v:0", "stream=width"), "640");
  // The source is 320x240, so doubling the width to 640 must give a height of 480.
  EXPECT_EQ(test::probe_entry(app.dir.sub("frame.jpg"), "v:0", "stream=height"), "480");

  EXPECT_EQ(app.error("video_preview_frame", {{"args", {{"srcPath", app.dir.sub("none.mp4")}, {"timeSec", 1}, {"width", 64}}},
                                              {"sourceIsHdr", false}}),
            "fichier introuvable: " + app.dir.sub("none.mp4"));
  EXPECT_NE(app.error("video_preview_frame", {{"args", {{"srcPath", source()}, {"timeSec", 1}, {"width", 64}}}}), "");
}

TEST_F(FfmpegClip, PreviewFrameFailureCarriesTheErrorOutput) {
  // The script exits with 0 and pads its message with spaces; the expected text shows that the
  // padding is trimmed.
  JobApp app;
  // Success with nothing on standard output is a failure too.
  app.use_ffmpeg(test::write_script(app.dir, "silent-ffmpeg", "echo '  nothing decoded  ' >&2\nexit 0\n"));
  EXPECT_EQ(app.error("video_preview_frame",
                      {{"args", {{"srcPath", source()}, {"timeSec", 1}, {"width", 64}}}, {"sourceIsHdr", false}}),
            "FFmpeg a échoué (image d'aperçu).\nnothing decoded");
}

TEST_F(FfmpegClip, HlgSourceGetsTheHlgChain) {
  test::TempDir dir;
  const std::string hlg = dir.sub("hlg.mp4"), pq = dir.sub("pq.mp4");
  // The two files are encoded alike and differ only in their transfer tag, so nothing else can
  // explain different answers.
  for (const auto& [file, trc] : {std::pair{hlg, "arib-std-b67"}, std::pair{pq, "smpte2084"}})
    test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=1", "-vf",
                      std::string("setparams=color_primaries=bt2020:color_trc=") + trc + ":colorspace=bt2020nc",
                      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", file});
  const std::string ffprobe = test::system_ffmpeg().ffprobe;
  EXPECT_EQ(hdr_transfer_of(hlg, ffprobe), hdr::ColorTransfer::Hlg);
  EXPECT_EQ(hdr_transfer_of(pq, ffprobe), hdr::ColorTransfer::Pq);
  EXPECT_EQ(hdr_transfer_of(source(), ffprobe), hdr::ColorTransfer::Pq);  // said HDR, untagged
  // Another file under the same path is probed again.
  std::filesystem::copy_file(hlg, dir.sub("swap.mp4"));
  EXPECT_EQ(hdr_transfer_of(dir.sub("swap.mp4"), ffprobe), hdr::ColorTransfer::Hlg);
  std::filesystem::copy_file(pq, dir.sub("swap.mp4"), std::filesystem::copy_options::overwrite_existing);
  // Both copies may be written within one clock tick. An explicit modification time makes sure
  // that the second differs from the first; an answer remembered by path alone would still say
  // Hlg.
  test::set_mtime(dir.sub("swap.mp4"), 1000);
  EXPECT_EQ(hdr_transfer_of(dir.sub("swap.mp4"), ffprobe), hdr::ColorTransfer::Pq);

  const std::vector<std::string> args = build_preview_frame_args({hlg, 0.5, 640}, true, true, hdr_transfer_of(hlg, ffprobe));
  // The filter is found by its position, so an argument added before it in
  // build_preview_frame_args moves this index.
  const std::string filter = args[15];
  EXPECT_NE(filter.find("transferin=arib-std-b67"), std::string::npos) << filter;
  // m= sets zscale's output matrix, and bt470bg is the BT.601 matrix that JPEG files use.
  EXPECT_NE(filter.find("m=bt470bg"), std::string::npos) << filter;
  {
    JobApp app;
    // Forces the zscale flag on, so the chain checked as text above is also run by a real FFmpeg.
    // The test therefore needs an FFmpeg that has this filter.
    app.use_ffmpeg(test::system_ffmpeg().ffmpeg, true);
    const host::Answer a = app.call(
        "video_preview_frame", {{"args", {{"srcPath", hlg}, {"timeSec", 0.5}, {"width", 640}}}, {"sourceIsHdr", true}});
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_GT(decoded_jpeg(a.value.get<std::string>()).size(), 3u);
  }
}

}  // namespace
}  // namespace vm::video_clip
