// The centre cut, the extraction and the import run on the machine's FFmpeg over lavfi media.
#include <gtest/gtest.h>

#include <chrono>

#include "audio_jobs/audio_separation/center_cut.hpp"
#include "support.hpp"

namespace vm::audio_separation {
namespace {

using test::SepApp;

// A 2-s 440-Hz tone placed in one channel of a surround layout, the others silent.
std::vector<std::string> tone_in(const std::string& layout, const std::string& channel, double seconds = 2) {
  // pan writes the mono tone to the one channel named and leaves the channels it does not list
  // silent. For 5.1 and FC the graph reads sine=frequency=440:duration=2.000000,pan=5.1|FC=c0.
  return {"-f", "lavfi", "-i",
          "sine=frequency=440:duration=" + std::to_string(seconds) + ",pan=" + layout + "|" + channel + "=c0",
          "-c:a", "pcm_s16le"};
}

// The nulls stand for options left out: without an assumed layout the stream's own is used, and
// without a total no progress is sent.
Json cut_args(const std::string& video, const std::string& stem, Json layout = nullptr, Json total = nullptr,
              uint32_t index = 0) {
  return {{"projectId", "p"}, {"videoPath", video}, {"audioIndex", index}, {"stemId", stem},
          {"assumeLayout", layout}, {"totalDurationSeconds", total}};
}

// Each case puts the tone in a single input channel and measures what reaches the stereo result:
// nothing from the centre or the LFE, and the left output only from a left surround channel,
// whether the layout calls it SL or BL.
TEST(FfmpegCenterCut, DropsTheCentreAndKeepsEachSide) {
  SepApp app;
  struct Case {
    std::string layout, channel;
    double left_db_min, right_db_max;  // left peak above, right peak below
    bool silent;
  };
  // The two silent rows carry 0 for both limits, which the loop does not read; it wants both
  // outputs below -80 dB instead. The other rows want the left above -40 dB and the right below
  // -80 dB, a gap of more than 40 dB.
  const Case cases[] = {
      {"5.1", "FC", 0, 0, true},          // the dialogue channel is gone
      {"5.1", "LFE", 0, 0, true},
      {"5.1(side)", "SL", -40, -80, false},  // a side channel stays on its side
      {"5.1", "BL", -40, -80, false},
  };
  for (const auto& c : cases) {
    const std::string src = app.media("src-" + c.channel + ".wav", tone_in(c.layout, c.channel));
    // The channel name goes into both the source and the stem, so the four cases write separate
    // files in the same project.
    const std::string stem = "cut-" + c.channel;
    const host::Answer a = app.call("extract_center_cut_track", cut_args(src, stem, nullptr, 2.0));
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value["filePath"], app.stems("p") + "/" + stem + ".wav");
    EXPECT_NEAR(a.value["duration"].get<double>(), 2.0, 0.05);
    const test::Wav w = test::read_wav(app.stems("p") + "/" + stem + ".wav");
    // Fatal, since the peaks of channels 0 and 1 are read next.
    ASSERT_EQ(w.channels, 2) << c.channel;
    EXPECT_EQ(w.rate, 48000u);
    EXPECT_EQ(w.bits, 16);
    if (c.silent) {
      EXPECT_LT(w.peak_db(0), -80) << c.channel;
      EXPECT_LT(w.peak_db(1), -80) << c.channel;
    } else {
      EXPECT_GT(w.peak_db(0), c.left_db_min) << c.channel;
      EXPECT_LT(w.peak_db(1), c.right_db_max) << c.channel;
    }
    EXPECT_FALSE(test::exists(app.stems("p") + "/" + stem + ".wav.tmp"));
  }
  // Progress came through the centre cut's event and ended at 100.
  const auto percents = app.events.percents("center-cut://progress");
  // Nothing clears the events between cases, so the four cuts share one list and its last entry
  // belongs to the last cut.
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100u);
}

TEST(FfmpegCenterCut, AssumedLayoutsAndRefusals) {
  SepApp app;
  // With no assumed layout the filter is the pan alone. An assumed one puts aformat in front, so
  // the stream has that layout before the pan sees it.
  EXPECT_EQ(build_center_cut_filter(std::nullopt), kCenterCutPan);
  // The fixed length catches a stray edit of the pan expression, which the comparisons around it
  // would miss because they use the same constant.
  EXPECT_EQ(std::string(kCenterCutPan).size(), 92u);
  EXPECT_EQ(build_center_cut_filter("5.1"), std::string("aformat=channel_layouts=5.1,") + kCenterCutPan);
  EXPECT_EQ(build_center_cut_filter("7.1"), std::string("aformat=channel_layouts=7.1,") + kCenterCutPan);

  // Six channels that declare no layout: read as 5.1 they lose their centre (the third channel).
  const std::string bare = app.media("bare.wav", {"-f", "lavfi", "-i",
                                                  "sine=frequency=440:duration=1,pan=6c|c2=c0", "-c:a", "pcm_s16le"});
  // pan counts channels from 0, so c2 is the third one, and 5.1 orders its channels FL, FR, FC,
  // LFE, BL, BR: the tone lands in the centre and must vanish.
  const host::Answer assumed = app.call("extract_center_cut_track", cut_args(bare, "bare", "5.1"));
  ASSERT_TRUE(assumed.ok) << assumed.value;
  EXPECT_LT(test::read_wav(app.stems("p") + "/bare.wav").peak_db(0), -80);
  EXPECT_TRUE(app.events.percents("center-cut://progress").empty());  // no total, no progress

  // Refused before the stem folder is made or any process started, in this order.
  SepApp fresh;
  // This app has run no command yet, so a media folder in its data directory could only come from
  // one of the refused calls.
  const std::string src = fresh.media("six.wav", {"-f", "lavfi", "-i", "sine=duration=1", "-ac", "6"});
  const std::string missing = fresh.dir.sub("missing.mkv");
  struct Refusal {
    Json args;
    std::string error;
  };
  // Rows with more than one fault fix the order of the checks: the stem id is reported ahead of
  // the missing file, and the missing file ahead of the layout. 5.1(side) is refused although
  // FFmpeg knows that layout, and quotes and backslashes are escaped in the message.
  const Refusal refusals[] = {
      {cut_args(src, "x", "5.1(side)"), "assume_layout non supporté: \"5.1(side)\""},
      {cut_args(src, "x", ""), "assume_layout non supporté: \"\""},
      {cut_args(src, "x", "a\"b\\"), "assume_layout non supporté: \"a\\\"b\\\\\""},
      {cut_args(missing, "x", "bad"), "fichier introuvable: " + missing},
      {cut_args(missing, "../x", "bad"), "invalid stem_id: ../x"},
  };
  for (const auto& r : refusals) EXPECT_EQ(fresh.error("extract_center_cut_track", r.args), r.error) << r.args;
  EXPECT_FALSE(test::exists(fresh.data_dir() + "/media"));  // refused before the folder is made
}

TEST(FfmpegCenterCut, FailureKeepsTheLastThreeLinesAndNoTemporaryFile) {
  SepApp app;
  const std::string src = app.media("src.wav", tone_in("5.1", "FL", 1));
  // An earlier cut of the same stem stays when a new one fails.
  test::write_file(app.stems("p") + "/s.wav", "older cut");
  // The loop with an empty body leaves the script's last argument, the output path, in $last, so a
  // partial file really exists when the script exits with 1. Five lines go to standard error, the
  // fourth with a carriage return, and the answer must hold the last three without that return.
  app.use_ffmpeg(app.script("ffmpeg-five-lines", "for last; do :; done\necho partial > \"$last\"\n"
                                                 "printf 'l1\\nl2\\nl3\\nl4\\r\\nl5\\n' >&2\nexit 1\n"));
  // The failure is tried without a total and with one, as asking for progress must change neither
  // the message nor the clean-up.
  for (Json total : {Json(nullptr), Json(1.0)}) {
    EXPECT_EQ(app.error("extract_center_cut_track", cut_args(src, "s", nullptr, total)),
              "ffmpeg (coupe du canal central): l3 | l4 | l5");
    EXPECT_FALSE(test::exists(app.stems("p") + "/s.wav.tmp"));
    EXPECT_EQ(test::read_file(app.stems("p") + "/s.wav"), "older cut");
  }
  // A full disk is said in French, not as the muxer's last words; the banner never shows.
  app.use_ffmpeg(app.script("ffmpeg-disk-full", "for last; do :; done\necho partial > \"$last\"\n"
                                                "printf 'ffmpeg version 7.1\\n  configuration: --enable-gpl\\n' >&2\n"
                                                "printf '[out#0/wav @ 0x5] Error writing trailer: No space left on device\\n' >&2\n"
                                                "printf '[out#0/wav @ 0x5] Error closing file: No space left on device\\n' >&2\n"
                                                "printf 'Conversion failed!\\n' >&2\nexit 1\n"));
  // The cause takes precedence over the three-line rule, which would have given the two muxer
  // lines and the final Conversion failed!
  EXPECT_EQ(app.error("extract_center_cut_track", cut_args(src, "s", nullptr, 1.0)),
            "ffmpeg (coupe du canal central): disque plein : le fichier n'a pas pu être écrit en entier");
  EXPECT_FALSE(test::exists(app.stems("p") + "/s.wav.tmp"));
  // Fewer than three lines are all kept, and a final newline adds no empty entry.
  EXPECT_EQ(last_error_lines("only\n"), "only");
  EXPECT_EQ(last_error_lines("a\nb"), "a | b");
}

Json extract_args(const std::string& video, Json rate = nullptr, Json event = nullptr, Json total = nullptr,
                  uint32_t index = 0) {
  return {{"videoPath", video}, {"audioIndex", index}, {"sampleRate", rate}, {"progressEvent", event},
          {"totalDurationSeconds", total}};
}

TEST(FfmpegExtraction, RatesNamesAndProgress) {
  SepApp app;
  // The film's sound is mono, so the two channels checked later come from the extraction and not
  // from the source.
  const std::string video =
      app.media("film.mp4", {"-f", "lavfi", "-i", "testsrc=duration=3:size=160x120:rate=25", "-f", "lavfi", "-i",
                             "sine=frequency=440:duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                             "-ac", "1", "-shortest"});
  struct Case {
    Json rate;
    uint32_t expected;
  };
  // A null rate falls back to 48,000 Hz, while an explicit 44,100 is kept.
  for (const Case& c : {Case{nullptr, 48000}, Case{44100, 44100}}) {
    // The clock covers the call alone, because the bound on the number of events below depends on
    // its length.
    const auto started = std::chrono::steady_clock::now();
    const host::Answer a =
        app.call("extract_audio_for_separation", extract_args(video, c.rate, "local-separation://extract-progress", 3.0));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(a.ok) << a.value;
    ASSERT_EQ(a.value.size(), 3u);
    // The answer keeps its keys in insertion order; sorted by name, bytes would come first.
    EXPECT_EQ(a.value.begin().key(), "path");
    const std::string path = a.value["path"];
    EXPECT_EQ(path.rfind(app.work_dir() + "/", 0), 0u);
    // After the work folder come one slash, a 36-character name and a 4-character extension.
    EXPECT_EQ(path.size(), app.work_dir().size() + 1 + 36 + 4);
    const test::Wav w = test::read_wav(path);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, c.expected);
    EXPECT_EQ(a.value["bytes"], test::read_file(path).size());
    EXPECT_NEAR(a.value["duration_seconds"].get<double>(), 3.0, 0.1);
    // At most one event per 100 ms of the run, then the final 100.
    auto percents = app.events.percents("local-separation://extract-progress");
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100u);
    // A run of 250 ms may send 250 / 100 = 2 timed events and the final one, so 3 at most.
    EXPECT_LE(percents.size(), size_t(elapsed / std::chrono::milliseconds(100)) + 1);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    // Events left from this case would spoil the count and the order checked in the next one.
    app.events.clear();
  }
}

TEST(FfmpegExtraction, WithoutATotalNoEventsAndAFailedRunLeavesNoFile) {
  SepApp app;
  const std::string audio = app.media("a.wav", {"-f", "lavfi", "-i", "sine=duration=1"});
  // An absent, zero or negative total gives no percentage to compute, so nothing is sent even
  // though an event name was passed.
  for (Json total : {Json(nullptr), Json(0), Json(-2)}) {
    const host::Answer a = app.call("extract_audio_for_separation", extract_args(audio, nullptr, "separation://extract-progress", total));
    ASSERT_TRUE(a.ok) << a.value;
  }
  EXPECT_EQ(app.events.size(), 0u);
  // The three good runs left their files here. Clearing them lets the last check take an empty
  // folder as proof that the failed runs cleaned up.
  for (const auto& name : test::list_dir(app.work_dir())) ::unlink((app.work_dir() + "/" + name).c_str());

  // A missing stream makes FFmpeg fail; so does a stand-in that writes part of a file first.
  const std::string missing = app.error("extract_audio_for_separation", extract_args(audio, nullptr, nullptr, nullptr, 2));
  EXPECT_EQ(missing.rfind("ffmpeg exit ", 0), 0u) << missing;
  // The stream specifier shows that FFmpeg's own complaint reached the answer.
  EXPECT_NE(missing.find("0:a:2"), std::string::npos) << missing;
  app.use_ffmpeg(app.script("ffmpeg-partial", "for last; do :; done\necho partial > \"$last\"\necho broken >&2\nexit 1\n"));
  // This command passes standard error on with its final newline, whereas the import trims it.
  EXPECT_EQ(app.error("extract_audio_for_separation", extract_args(audio, nullptr, "separation://extract-progress", 1.0)),
            "ffmpeg exit exit status: 1: broken\n");
  EXPECT_TRUE(test::list_dir(app.work_dir()).empty());
}

Json import_args(const std::string& src, const std::string& stem = "imp") {
  return {{"projectId", "p"}, {"srcPath", src}, {"stemId", stem}};
}

// The answer describes the source, 1 channel at 44,100 Hz, while the file written is stereo at
// 48,000 Hz, so the two are checked separately.
TEST(FfmpegImport, ReportsTheSourceAndWritesStereo48k) {
  SepApp app;
  const std::string mp3 = app.media("mono.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:duration=2:sample_rate=44100",
                                                 "-ac", "1", "-c:a", "libmp3lame"});
  const host::Answer a = app.call("import_audio_track", import_args(mp3));
  ASSERT_TRUE(a.ok) << a.value;
  // Comparing the compact text is stricter than comparing values: 1 and 1.0 are equal as JSON
  // numbers but print differently.
  EXPECT_EQ(to_compact(Json::array({a.value["filePath"], a.value["channels"], a.value["sampleRate"]})),
            to_compact(Json::array({app.stems("p") + "/imp.wav", 1, 44100})));
  // Collecting the keys by iteration checks their order as well as their names.
  std::vector<std::string> keys;
  for (auto it = a.value.begin(); it != a.value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"filePath", "channels", "sampleRate", "duration"}));
  EXPECT_NEAR(a.value["duration"].get<double>(), 2.0, 0.1);
  const test::Wav w = test::read_wav(app.stems("p") + "/imp.wav");
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.rate, 48000u);
  // The right channel is measured to show that the mono tone reached both sides.
  EXPECT_GT(w.peak_db(1), -30);

  // Two streams: a mono tone first, a silent 5.1 second (FFmpeg's own pick). The first is both
  // reported and converted.
  const std::string two = app.media("two.mka", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-f", "lavfi", "-i",
                                                "anullsrc=channel_layout=5.1:duration=1", "-map", "0:a", "-map", "1:a",
                                                "-c:a", "pcm_s16le", "-t", "1"});
  const host::Answer t = app.call("import_audio_track", import_args(two, "two"));
  ASSERT_TRUE(t.ok) << t.value;
  EXPECT_EQ(t.value["channels"], 1);
  // Had the silent 5.1 stream been converted, this peak would lie far below -30 dB.
  EXPECT_GT(test::read_wav(app.stems("p") + "/two.wav").peak_db(0), -30);
}

TEST(FfmpegImport, Refusals) {
  SepApp app;
  const std::string video = app.media("v.mp4", {"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120", "-c:v",
                                                "libx264", "-preset", "ultrafast"});
  struct Case {
    Json args;
    std::string error;
  };
  // The first row has both a bad id and a missing file, and the id is what gets reported, so it is
  // checked first. A directory is answered like a missing file, and a video with no sound gets a
  // message of its own.
  const Case cases[] = {
      {import_args(app.dir.sub("nope.wav"), "../x"), "invalid stem_id: ../x"},
      {import_args(app.dir.sub("nope.wav")), "fichier introuvable: " + app.dir.sub("nope.wav")},
      {import_args(app.dir.path()), "fichier introuvable: " + app.dir.path()},
      {import_args(video), "fichier sans piste audio"},
  };
  for (const auto& c : cases) EXPECT_EQ(app.error("import_audio_track", c.args), c.error) << c.args;
  EXPECT_FALSE(test::exists(app.stems("p") + "/imp.wav"));

  // FFmpeg failing half-way: its partial file is removed and an older stem of that id stays.
  const std::string wav = app.media("a.wav", {"-f", "lavfi", "-i", "sine=duration=1"});
  test::write_file(app.stems("p") + "/imp.wav", "older");
  // The spaces around the message are there to show that the answer is trimmed.
  app.use_ffmpeg(app.script("ffmpeg-half", "for last; do :; done\necho partial > \"$last\"\necho '  cut short  ' >&2\nexit 1\n"));
  EXPECT_EQ(app.error("import_audio_track", import_args(wav)), "ffmpeg transcode: cut short");
  // A single name in the listing means the partial file is gone; the content read next shows that
  // the older stem was not overwritten.
  EXPECT_EQ(test::list_dir(app.stems("p")), (std::vector<std::string>{"imp.wav"}));
  EXPECT_EQ(test::read_file(app.stems("p") + "/imp.wav"), "older");

  // FFmpeg's banner and stream listing stay in the log: the answer is the line naming the error,
  // or the cause in French when it is one the user can act on.
  const std::string banner =
      "printf 'ffmpeg version 7.1 Copyright (c) 2000-2026\\n  configuration: --enable-gpl --enable-libx264\\n"
      "Input #0, wav, from x:\\n  Duration: 00:00:01.00\\n  Stream #0:0: Audio: pcm_s16le\\n"
      "Stream mapping:\\n  Stream #0:0 -> #0:0\\n' >&2\n";
  // The script prints the banner and the stream listing ahead of one error line; that line alone
  // must come back, with its bracketed prefix kept.
  app.use_ffmpeg(app.script("ffmpeg-stream-error", banner + "printf '[aost#0:0 @ 0x9] Error initializing output stream\\n' >&2\nexit 1\n"));
  EXPECT_EQ(app.error("import_audio_track", import_args(wav)), "ffmpeg transcode: [aost#0:0 @ 0x9] Error initializing output stream");
  app.use_ffmpeg(app.script("ffmpeg-full", banner + "printf 'a.wav: No space left on device\\n' >&2\nexit 1\n"));
  // For a full disk the French cause replaces the whole line, file name included.
  EXPECT_EQ(app.error("import_audio_track", import_args(wav)), "ffmpeg transcode: disque plein : le fichier n'a pas pu être écrit en entier");
}

}  // namespace
}  // namespace vm::audio_separation
