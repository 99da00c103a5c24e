// Whole band video exports driven through the commands as the interface drives them: the
// rendered file, its events, cancel, the busy slot, and FFmpeg's failures (fake scripts).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "support.hpp"
#include "export/export_output/source_facts.hpp"
#include "velmaris/base/log.hpp"
#include "export/video_export/export_run.hpp"

namespace vm::video_export {
namespace {

// Drives band exports through the application's commands and checks what comes out: the film's
// streams and pixels, the events, the log and the error texts. A run needs start_video_export,
// then init_band_data, then run_video_export, with tiles, sidebar and watermark sent before the
// run. One fixture renders a ten-second film with the real FFmpeg; the other puts a shell script
// in its place to bring about failures at will. A failed run empties the export slot, so the next
// one has to begin with start_video_export again. Some tests also call the config reader and the
// frame check directly.
std::vector<uint8_t> striped_band(uint32_t start, uint32_t width, uint32_t height) {
  // Stripes of 100 columns: red, then blue, by band column.
  std::vector<uint8_t> b = test::tile_body(start, width, height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Pixels follow the 8-byte header row by row, four bytes apiece: in a tile 1000 wide, x = 3
      // and y = 2 give 8 + 2003 × 4 = 8020.
      uint8_t* p = b.data() + 8 + (uint64_t(y) * width + x) * 4;
      // Counting from the band's column, not the tile's, keeps the stripes continuous across
      // tiles: column 499 gives 4 and is red, column 500 gives 5 and is blue.
      const bool red = ((start + x) / 100) % 2 == 0;
      p[0] = red ? 255 : 0;
      p[1] = 0;
      p[2] = red ? 0 : 255;
      p[3] = 255;
    }
  return b;
}

// One decoded RGB frame of a file at `t` seconds.
std::string frame_at_time(const std::string& file, double t, uint32_t w, uint32_t h) {
  SpawnOptions o;
  // With -ss ahead of -i FFmpeg seeks in the input before decoding, and the raw frame comes back
  // on standard output, which is why its log is held to errors on stderr.
  o.argv = {test::system_ffmpeg().ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-ss", std::to_string(t), "-i",
            file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
  const RunResult r = run_with_timeout(o, std::chrono::seconds(60));
  EXPECT_TRUE(r.status && r.status->success()) << r.err;
  // Three bytes a pixel: 1280 × 720 gives 2764800. A short frame would make the pixel lookups of
  // the callers read past the end of the string.
  EXPECT_EQ(r.out.size(), size_t(w) * h * 3);
  return r.out;
}

Json probe_streams(const std::string& file) {
  SpawnOptions o;
  // -count_frames makes FFprobe decode the streams, so nb_read_frames is a count of real frames
  // and not a figure taken from the container.
  o.argv = {test::system_ffmpeg().ffprobe, "-v", "error", "-count_frames", "-show_streams", "-of", "json", file};
  const RunResult r = run_with_timeout(o, std::chrono::seconds(60));
  EXPECT_TRUE(r.status && r.status->success()) << r.err;
  return parse_json_strict(r.out);
}

class FfmpegExportRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The source is encoded once for the suite, since the tests just read it. Its 10 s at 25 fps
    // make the 250 frames the config asks for, and its mono 44100 Hz sound differs on purpose from
    // the stereo 48000 Hz expected in the film.
    media_ = new test::TempDir();
    test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=10", "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=10:sample_rate=44100", "-c:v", "libx264", "-preset", "ultrafast",
                      "-c:a", "aac", "-ac", "1", "-shortest", media_->path() + "/source.mp4"});
    test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=64x32", "-frames:v", "1", media_->path() + "/wm.png"});
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  static inline test::TempDir* media_ = nullptr;

  // Declared before the application, so TMPDIR is already redirected when the application is built
  // and is restored after it is destroyed.
  test::PrivateTemp temp;
  test::ExportApp app;

  Json config_720(const std::string& output) {
    // The picture takes rows 0 to 539 and the band rows 540 to 719, which together fill the 720
    // rows of the film.
    Json c = test::base_config(media_->path() + "/source.mp4", output);
    c["width"] = 1280;
    c["height"] = 720;
    c["totalFrames"] = 250;
    c["bandHeight"] = 180;
    c["bandY"] = 540;
    c["videoDrawWidth"] = 1280;
    c["videoDrawHeight"] = 540;
    c["audioTrackIndices"] = {0};
    c["quality"] = "low";
    c["watermark"] = {{"xPct", 80}, {"yPct", 2}, {"widthPct", 10}, {"opacity", 0.8}};
    return c;
  }

  // start, init, tiles, sidebar, watermark: ready to run. The band scrolls 50 px per second.
  void hand_over(const Json& config) {
    ASSERT_EQ(app.error("start_video_export", {{"config", config}}), "");
    // Ten seconds at 50 px make 500 columns of travel, plus one output width: 1780 columns. The
    // viewport in the metadata is 1180, the 1280 of the output less the 100 of the sidebar.
    const uint32_t range = 50 * 10 + 1280;
    ASSERT_EQ(app.error("init_band_data", {{"metadata", test::band_metadata(180, 1180, 100, 50, 0.2, 0, range)}}), "");
    for (uint32_t x = 0; x < range; x += 1000)
      ASSERT_EQ(app.raw_error("append_band_tile", striped_band(x, std::min(1000u, range - x), 180)), "");
    // Unlike a tile, the sidebar body has no header: it is 100 × 180 × 4 = 72000 bytes of pixels.
    ASSERT_EQ(app.raw_error("set_band_sidebar", std::vector<uint8_t>(100 * 180 * 4, 90)), "");
    const std::string png = test::read_file(media_->path() + "/wm.png");
    ASSERT_EQ(app.raw_error("set_export_watermark", std::vector<uint8_t>(png.begin(), png.end())), "");
  }

  // Relies on the fixture's private TMPDIR: in a shared temporary folder another process's working
  // folders could be counted.
  bool leftovers() { return !temp.names_with("velmaris-export-").empty() || !temp.names_with("velmaris-video-").empty(); }
};

TEST_F(FfmpegExportRun, RendersTheBandOverThePictureWithSoundAndPreviews) {
  const std::string out = temp.path() + "/film.mp4";
  hand_over(config_720(out));
  std::mutex log_mutex;
  std::vector<std::pair<LogLevel, std::string>> logged;
  // The sink can be called from the thread that renders, hence the lock around the shared vector.
  set_log_sink([&](LogLevel level, std::string_view, std::string_view message) {
    std::lock_guard l(log_mutex);
    logged.emplace_back(level, std::string(message));
  });
  // The call is answered through a future, which leaves this thread free to send other commands
  // during the render.
  auto running = app.start("run_video_export", Json::object());
  // While it runs the slot is busy: a new export is refused.
  ASSERT_TRUE(app.events.wait_for([](const host::Event& e) { return e.name == "video-export-progress"; }));
  EXPECT_EQ(app.error("start_video_export", {{"config", config_720(out)}}), "Un export est deja en cours");
  // The tile is well formed, 1 column by 180 rows, so the refusal comes from the state of the
  // export: once the run has begun it takes no more tiles.
  EXPECT_EQ(app.raw_error("append_band_tile", test::tile_body(0, 1, 180)), "Aucun export actif");
  const host::Answer answer = running.get();
  // The sink refers to locals of this test, so it is taken off before the reads below, which hold
  // no lock.
  set_log_sink(nullptr);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // The command line is logged once, as information, with the source's path as it is.
  const auto args_line = std::find_if(logged.begin(), logged.end(), [](const auto& l) { return l.second.rfind("[export] ffmpeg args: ", 0) == 0; });
  // The iterator is dereferenced next, so a missing line must end the test here.
  ASSERT_NE(args_line, logged.end());
  EXPECT_EQ(args_line->first, LogLevel::Info);
  EXPECT_NE(args_line->second.find(media_->path()), std::string::npos) << args_line->second;

  const auto encoder = app.events.named("video-export-encoder");
  ASSERT_EQ(encoder.size(), 1u);
  EXPECT_EQ(encoder[0].payload, (Json{{"encoder", "software"}}));
  const auto previews = app.events.named("video-export-preview-frame");
  // A lower bound, because the test does not fix the exact number of previews for a ten-second
  // film.
  EXPECT_GE(previews.size(), 8u);
  // Strictly rising indices rule out a preview sent twice or out of order.
  for (size_t i = 1; i < previews.size(); ++i)
    EXPECT_GT(previews[i].payload["index"].get<uint32_t>(), previews[i - 1].payload["index"].get<uint32_t>());
  const auto all = app.events.all();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().name, "video-export-progress");
  // Comparing the dumped text also fixes the order of the keys and the presence of the nulls. This
  // closing event has to come last and report 250 of 250.
  EXPECT_EQ(all.back().payload.dump(), R"({"currentFrame":250,"totalFrames":250,"fps":null,"speed":null,"totalSize":null})");
  EXPECT_FALSE(leftovers());

  const Json doc = probe_streams(out);
  ASSERT_EQ(doc["streams"].size(), 2u);
  EXPECT_EQ(doc["streams"][0]["codec_name"], "h264");
  // FFprobe writes this count and the sample rate as JSON strings, but the channel count as a
  // number, hence the different literals.
  EXPECT_EQ(doc["streams"][0]["nb_read_frames"], "250");
  EXPECT_EQ(doc["streams"][1]["codec_name"], "aac");
  EXPECT_EQ(doc["streams"][1]["sample_rate"], "48000");
  EXPECT_EQ(doc["streams"][1]["channels"], 2);

  // The band row holds the stripes, which move left by 50 px a second.
  const auto red_at = [](const std::string& rgb, uint32_t x, uint32_t y) {
    // Plain char may be signed, so a component of 255 could read as -1 without the cast. Pixel
    // (706, 630) starts at byte (630 × 1280 + 706) × 3 = 2421318.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(rgb.data()) + (uint64_t(y) * 1280 + x) * 3;
    // Wide thresholds absorb the colour shifts of a lossy encode, which does not give back an
    // exact 255 or 0.
    return p[0] > 180 && p[2] < 80;
  };
  const auto blue_at = [](const std::string& rgb, uint32_t x, uint32_t y) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(rgb.data()) + (uint64_t(y) * 1280 + x) * 3;
    return p[2] > 180 && p[0] < 80;
  };
  const std::string first = frame_at_time(out, 0, 1280, 720);
  const std::string later = frame_at_time(out, 1, 1280, 720);
  // At t = 0 band column c is at output x = 100 (sidebar) + 156 (margin: 0.2 × 1280 − 100) + c;
  // a second later the window has moved 50 columns on.
  const uint32_t x = 256 + 450;  // column 450 at t=0 (red stripe 400-499), column 500 at t=1 (blue)
  // Row 630 is the middle of the band, 90 rows from either edge. Column 450 gives 4, an even
  // stripe and so red; column 500 gives 5 and is blue.
  EXPECT_TRUE(red_at(first, x, 630));
  EXPECT_TRUE(blue_at(later, x, 630));
  EXPECT_FALSE(red_at(first, 50, 630) || blue_at(first, 50, 630));  // the sidebar is not the band
}

TEST_F(FfmpegExportRun, ACancelDuringTheRenderLeavesNothing) {
  const std::string out = temp.path() + "/cancelled.mp4";
  hand_over(config_720(out));
  auto running = app.start("run_video_export", Json::object());
  // Frame 75 of 250 is 3 s into the film, so the cancel lands on a render that is well under way
  // and not on one still starting.
  ASSERT_TRUE(app.events.wait_for([](const host::Event& e) {
    return e.name == "video-export-progress" && e.payload["currentFrame"].get<uint32_t>() >= 75;
  }));
  EXPECT_EQ(app.error("cancel_video_export"), "");
  // Waiting for the answer comes first: the file checks below would otherwise race with the run's
  // own cleanup.
  const host::Answer answer = running.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "cancelled");
  EXPECT_FALSE(test::exists(out));
  EXPECT_FALSE(leftovers());
  // The old cancel does not reach the next export.
  ASSERT_EQ(app.error("start_video_export", {{"config", config_720(out)}}), "");
  EXPECT_FALSE(app.state()->cancel->load());
  // A cancel is also accepted for an export that was started but not run.
  EXPECT_EQ(app.error("cancel_video_export"), "");
}

// Replaces FFmpeg with a script but keeps the real FFprobe, so the source is still measured while
// the encoder fails as the test wishes.
class FakeFfmpegRun : public ::testing::Test {
 protected:
  test::PrivateTemp temp;
  // FFmpeg is left unregistered, which lets a test see the refusal that comes before use_script is
  // called.
  test::ExportApp app{false};

  void use_script(const std::string& body) {
    const std::string script = temp.path() + "/fake-ffmpeg";
    test::write_file(script, "#!/bin/sh\n" + body);
    ::chmod(script.c_str(), 0755);
    FfmpegPaths p = test::system_ffmpeg();
    p.ffmpeg = script;
    // The application's state is updated in place, so a test can call use_script again and the
    // next run takes the new script.
    app.app.states().try_get<FfmpegState>()->store(p);
  }
  // A one-second source of 25 frames: what the config's 25 frames ask for.
  std::string source() {
    const std::string path = temp.path() + "/in.mp4";
    // A test may run more than once; the clip is encoded the first time and reused afterwards.
    if (!test::exists(path))
      test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-c:v", "libx264", "-preset",
                        "ultrafast", path});
    return path;
  }
  std::string run(Json c = Json()) {
    // A null config stands for the default one, with the real one-second source. The result is the
    // error text of the run, empty on success.
    if (c.is_null()) c = test::base_config(source(), temp.path() + "/out.mp4");
    EXPECT_EQ(app.error("start_video_export", {{"config", c}}), "");
    EXPECT_EQ(app.error("init_band_data", {{"metadata", test::band_metadata(4, 16, 0, 10, 0.5, 0, 32)}}), "");
    return app.error("run_video_export");
  }
};

TEST_F(FakeFfmpegRun, FailuresKeepTheLastSixtyLinesAndTheExitCode) {
  // Progress lines alternate with error lines on stderr. They must not count among the sixty kept,
  // or just thirty of the errors would remain.
  use_script("i=1; while [ $i -le 100 ]; do echo \"erreur $i\" >&2; echo \"frame=$i\" >&2; i=$((i+1)); done; exit 1\n");
  std::string tail;
  // Of 100 error lines the last sixty are 41 to 100, joined by newlines with none at the end.
  for (int i = 41; i <= 100; ++i) tail += (i > 41 ? "\n" : "") + std::string("erreur ") + std::to_string(i);
  EXPECT_EQ(run(), "FFmpeg a echoue (code Some(1)). Encodeur: software, resolution: 320x240 @ 25 fps\n"
                   "--- stderr (dernieres lignes) ---\n" + tail);
  EXPECT_TRUE(temp.names_with("velmaris-export-").empty());
  EXPECT_TRUE(temp.names_with("velmaris-video-").empty());
  EXPECT_FALSE(test::exists(temp.path() + "/out.mp4"));

  // A process killed by a signal has no exit code, hence None. Its one line is progress, so the
  // report says that no error output was captured.
  use_script("echo progress=continue >&2; kill -9 $$\n");
  EXPECT_EQ(run(), "FFmpeg a echoue (code None). Encodeur: software, resolution: 320x240 @ 25 fps\n"
                   "--- stderr (dernieres lignes) ---\n(aucune sortie stderr capturee)");
  // The slot is free again after a failed run.
  EXPECT_EQ(app.error("run_video_export"), "Aucun export actif");
}

// A destination folder that takes no file is said before FFmpeg starts, not after the film.
TEST_F(FakeFfmpegRun, ADestinationThatTakesNoFileStopsTheRunBeforeFfmpeg) {
  // The script leaves this file as a trace that it was run.
  const std::string marker = temp.path() + "/ffmpeg-ran";
  use_script("touch '" + marker + "'\nexit 0\n");
  const std::string folder = temp.path() + "/parti";
  // The source does not exist either, yet the refusal speaks of the destination: the folder is
  // checked before the source can cause an error.
  const Json c = test::base_config("/nowhere/in.mp4", folder + "/out.mp4");
  ASSERT_EQ(app.error("start_video_export", {{"config", c}}), "");
  ASSERT_EQ(app.error("init_band_data", {{"metadata", test::band_metadata(4, 16, 0, 10, 0.5, 0, 32)}}), "");
  const std::string refusal = app.error("run_video_export");
  // Tests the beginning of the text alone, since the reason in brackets is left open.
  EXPECT_EQ(refusal.rfind("Le dossier de destination n'accepte pas l'écriture : " + folder + " (", 0), 0u) << refusal;
  EXPECT_FALSE(test::exists(marker));
  EXPECT_TRUE(temp.names_with("velmaris-export-").empty());
  // The separate folder check and the run must give the user the same sentence.
  EXPECT_EQ(app.error("check_export_folder", {{"folder", folder}}), refusal);
  EXPECT_EQ(app.error("check_export_folder", {{"folder", temp.path()}}), "");
}

TEST_F(FakeFfmpegRun, NoBandDataAndNoFfmpeg) {
  const Json c = test::base_config("/in.mp4", "/out.mp4");
  ASSERT_EQ(app.error("start_video_export", {{"config", c}}), "");
  EXPECT_EQ(app.error("run_video_export"), "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)");
  use_script("exit 0\n");
  // This start succeeds, so the run refused above for want of FFmpeg has freed the slot. The next
  // start fails because nothing has run in between.
  ASSERT_EQ(app.error("start_video_export", {{"config", c}}), "");
  EXPECT_EQ(app.error("start_video_export", {{"config", c}}), "Un export est deja en cours");
  EXPECT_EQ(app.error("run_video_export"), "Données de bande absentes (init_band_data non appelé)");
  EXPECT_EQ(app.error("run_video_export"), "Aucun export actif");
}

// A render is bounded by its source: frames past its duration × fps (and a frame) are refused
// before anything is encoded, naming the field.
TEST_F(FakeFfmpegRun, FramesBeyondTheSourceAreRefused) {
  use_script("touch '" + temp.path() + "/ran'\nexit 0\n");
  Json c = test::base_config(source(), temp.path() + "/out.mp4");
  c["fps"] = 1;
  // The largest 32-bit value passes the config reader, so the refusal has to come from the
  // comparison with the source's length.
  c["totalFrames"] = 4294967295u;
  EXPECT_EQ(run(c).rfind("Valeur invalide pour « totalFrames » : 4294967295 images dépassent la durée de la source "
                         "(au plus ", 0), 0u);
  EXPECT_FALSE(test::exists(temp.path() + "/ran"));
  EXPECT_TRUE(temp.names_with("velmaris-export-").empty());
  EXPECT_TRUE(temp.names_with("velmaris-video-").empty());

  // Calls the check directly with chosen durations, which gives exact limits that an encoded file
  // could not promise. An empty string means the frame count was accepted.
  const auto check = [](uint32_t frames, uint32_t fps, std::optional<double> duration) -> std::string {
    ExportConfig cfg = read_export_config(test::base_config("/in.mp4", "/out.mp4"));
    cfg.total_frames = frames;
    cfg.fps = fps;
    try {
      check_frames_against_source(cfg, export_output::SourceFacts{duration, 1});
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  EXPECT_EQ(check(1501, 25, 60.0), "");  // 60 s × 25 i/s, and one frame
  EXPECT_NE(check(1502, 25, 60.0), "");
  EXPECT_EQ(check(4294967295u, 25, std::nullopt), "");  // a length FFprobe does not tell bounds nothing
  // Zero fps is reported as such. Left to the limit, 60 × 0 plus one frame would put the blame on
  // totalFrames.
  EXPECT_EQ(check(25, 0, 60.0), "Valeur invalide pour « fps » : un nombre d'images par seconde supérieur à 0 est attendu.");
  // Zero frames would pass the upper limit, so it needs a refusal of its own.
  EXPECT_EQ(check(0, 25, 60.0), "Valeur invalide pour « totalFrames » : au moins une image est attendue.");
}

TEST(ExportConfigReader, DefaultsAndRefusals) {
  Json c = test::base_config("/in.mp4", "/out.mp4");
  const ExportConfig read = read_export_config(c);
  EXPECT_FALSE(read.video_bg_blur);
  EXPECT_FALSE(read.source_is_hdr);
  EXPECT_DOUBLE_EQ(read.band_scale_y, 1.0);
  EXPECT_FALSE(read.stem_mix);
  EXPECT_FALSE(read.watermark);
  // A null optional field reads as an absent one.
  c["videoCropX"] = nullptr;
  EXPECT_FALSE(read_export_config(c).video_crop_x);
  test::ExportApp app{false};
  // The user reads which setting is wrong, in French; the reader's own text goes to the log.
  struct Case {
    const char* pointer;
    Json value;
    std::string answer;
  };
  // Several values miss their type by one: 256 for a byte, 4294967296 for 32 unsigned bits. The
  // nested cases show that the answer gives the full path, array index included.
  const Case cases[] = {
      {"/bgColorB", 256, "Valeur invalide pour « bgColorB » : un entier de 0 à 255 est attendu."},
      {"/width", -1920, "Valeur invalide pour « width » : un entier positif ou nul (32 bits) est attendu."},
      {"/totalFrames", 4294967296u, "Valeur invalide pour « totalFrames » : un entier positif ou nul (32 bits) est attendu."},
      {"/videoDrawX", "0", "Valeur invalide pour « videoDrawX » : un entier (32 bits) est attendu."},
      {"/audioTrackIndices", Json::array({0, -1}),
       "Valeur invalide pour « audioTrackIndices[1] » : un entier positif ou nul (32 bits) est attendu."},
      {"/stemMix", {{"stems", Json::array({{{"filePath", "/s.wav"}, {"volume", "fort"}}})}, {"useOriginalAudio", false},
                    {"originalVolume", 1}, {"silent", false}},
       "Valeur invalide pour « stemMix.stems[0].volume » : un nombre est attendu."},
  };
  std::vector<std::string> logged;
  std::mutex log_mutex;
  set_log_sink([&](LogLevel, std::string_view, std::string_view m) {
    std::lock_guard l(log_mutex);
    logged.emplace_back(m);
  });
  for (const Case& k : cases) {
    // Starting from a fresh copy keeps one wrong field per case, so the answer can name no other.
    Json bad = c;
    // Writing through a JSON pointer creates a member that is not there, which the stemMix case
    // needs because the base config has none.
    bad[Json::json_pointer(k.pointer)] = k.value;
    EXPECT_EQ(app.error("start_video_export", {{"config", bad}}), k.answer) << k.pointer;
  }
  set_log_sink(nullptr);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged[0], "[export] invalid args `config` for command `start_video_export`: bgColorB: invalid value: "
                       "integer `256`, expected u8");
  // A missing required field gets a different sentence from a field with a wrong value.
  c.erase("bgColorB");
  EXPECT_EQ(app.error("start_video_export", {{"config", c}}), "Réglage manquant : « bgColorB ».");
  EXPECT_EQ(progress_payload(1, 2, 3.5f, std::nullopt, 9).dump(),
            R"({"currentFrame":1,"totalFrames":2,"fps":3.5,"speed":null,"totalSize":9})");
  EXPECT_EQ(frame_at(5, 300, 30), 150u);
  // The position is seconds × fps, held between 0 and the total: 5 × 30 gives 150, while 12 × 30 =
  // 360 comes down to 300.
  EXPECT_EQ(frame_at(12, 300, 30), 300u);
  EXPECT_EQ(frame_at(-1, 300, 30), 0u);
  EXPECT_EQ(frame_at(5, 0, 30), 0u);
}

}  // namespace
}  // namespace vm::video_export
