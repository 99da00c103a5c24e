// The audio track export: its command line, and runs on media made with lavfi (Ffmpeg* suites).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../video_clip/job_app.hpp"
#include "export/audio_export/audio_export.hpp"

namespace vm::audio_export {
namespace {

using Args = std::vector<std::string>;

// Checks the audio export from its argument list up to the finished files. The first tests build
// FFmpeg arguments and read call records without starting a process. The FfmpegAudioExport tests
// send run_audio_export through a JobApp, with real encoding for the WAV and MP3 test and shell
// scripts in FFmpeg's place for cancel, failure and refusals. They share one generated 8 s source,
// while each has its own JobApp. Whatever the outcome, each of them ends by checking that no
// velmaris-audio- temporary file is left.
AudioExportArgs args(double in, double out, double gain, const std::string& format = "wav",
                     std::optional<uint32_t> index = std::nullopt) {
  return AudioExportArgs{"/m/in.mkv", index, in, out, format, gain, "/d/out.wav"};
}

TEST(AudioExportArgs, WholeCommandLine) {
  // The full list is compared, so the order is fixed too. With -ss before -i, FFmpeg seeks in the
  // input, and -t is a length and not an end time: 20 - 12.5 gives 7.500.
  EXPECT_EQ(build_audio_export_args(args(12.5, 20, 1.5, "mp3", 2), "/tmp/velmaris-audio-x.mp3"),
            (Args{"-y", "-nostdin", "-ss", "12.500", "-protocol_whitelist", "file,pipe,crypto", "-i", "/m/in.mkv",
                  "-map", "0:a:2", "-vn", "-sn", "-dn", "-t", "7.500", "-af", "volume=1.5", "-ac", "2", "-ar", "48000",
                  "-c:a", "libmp3lame", "-b:a", "320k", "-progress", "pipe:2", "-nostats", "/tmp/velmaris-audio-x.mp3"}));
}

TEST(AudioExportArgs, EdgeCases) {
  struct Case {
    AudioExportArgs a;
    const char *ss, *t;
    std::optional<std::string> volume;  // the -af value
    const char* codec;
    const char* map;
  };
  // An end before the start gives length 0.000, not a negative one. A start of -2 is raised to 0
  // before the length is taken, so the end at 4 gives 4.000 and not 6.000. A gain of 1.0005 is
  // close enough to 1 to need no filter, while 1.002 and 0.998 keep theirs. The format is matched
  // by case, so "MP3" falls back to PCM.
  const Case cases[] = {
      {args(5, 3, 1), "5.000", "0.000", std::nullopt, "pcm_s16le", "0:a:0"},
      {args(-2, 4, 1), "0.000", "4.000", std::nullopt, "pcm_s16le", "0:a:0"},
      {args(0, 1, 1.0005), "0.000", "1.000", std::nullopt, "pcm_s16le", "0:a:0"},
      {args(0, 1, 1.002), "0.000", "1.000", "volume=1.002", "pcm_s16le", "0:a:0"},
      {args(0, 1, 2), "0.000", "1.000", "volume=2", "pcm_s16le", "0:a:0"},
      {args(0, 1, 0.1), "0.000", "1.000", "volume=0.1", "pcm_s16le", "0:a:0"},
      {args(0, 1, 0.998), "0.000", "1.000", "volume=0.998", "pcm_s16le", "0:a:0"},
      {args(0, 1, 1, "MP3", 3), "0.000", "1.000", std::nullopt, "pcm_s16le", "0:a:3"},
      {args(0, 1, 1, "mp3"), "0.000", "1.000", std::nullopt, "libmp3lame", "0:a:0"},
  };
  for (const auto& c : cases) {
    const Args a = build_audio_export_args(c.a, "o.wav");
    // These three values come before the optional -af, so their positions are fixed. The filter
    // shifts what follows it, so -af and -c:a are searched for.
    EXPECT_EQ(a[3], c.ss);
    EXPECT_EQ(a[9], c.map);
    EXPECT_EQ(a[14], c.t);
    const auto af = std::find(a.begin(), a.end(), "-af");
    EXPECT_EQ(af == a.end() ? std::nullopt : std::optional<std::string>(*(af + 1)), c.volume) << c.a.gain;
    EXPECT_EQ(*(std::find(a.begin(), a.end(), "-c:a") + 1), c.codec);
  }
}

TEST(AudioExportArgs, RecordReading) {
  const Json full = {{"inputPath", "/a.wav"}, {"embeddedAudioIndex", nullptr}, {"inPoint", 1}, {"outPoint", 2.5},
                     {"format", "wav"},      {"gain", 1},                    {"destPath", "/b.wav"}};
  EXPECT_EQ(read_audio_export_args(full).embedded_audio_index, std::nullopt);
  Json without = full;
  // A missing track index is accepted like a null one, and the other fields are still read.
  without.erase("embeddedAudioIndex");
  EXPECT_EQ(read_audio_export_args(without).out_point, 2.5);
  // The record may also be an array, with the values in field order: path, track, start, end,
  // format, gain, destination.
  const AudioExportArgs seq = read_audio_export_args(Json::array({"/a.wav", 1, 0, 3, "mp3", 0.5, "/b.mp3"}));
  EXPECT_EQ(seq.embedded_audio_index, 1u);
  EXPECT_EQ(seq.format, "mp3");
  // The gain has no default, so leaving it out is an error and does not mean 1.
  Json no_gain = full;
  no_gain.erase("gain");
  EXPECT_THROW(read_audio_export_args(no_gain), std::exception);
}

// The folder belongs to the suite, so the source is made once and deleted after the last test.
// source() is valid only between those two points, and tests must not change the file.
class FfmpegAudioExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    // The sine source is mono at 44100 Hz, so finding two channels at 48000 Hz in the export
    // proves that both were converted.
    test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=8", "-c:a", "pcm_s16le", "-ar", "44100",
                      source()});
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string source() { return dir_->sub("in.wav"); }
  // The default range, 1 to 4.5, lasts 3.5 s and lies inside the 8 s source. The refusal cases
  // start from it and spoil one value.
  static Json call_args(const std::string& dest, const std::string& format, double in = 1, double out = 4.5) {
    return Json{{"args",
                 {{"inputPath", source()}, {"embeddedAudioIndex", nullptr}, {"inPoint", in}, {"outPoint", out},
                  {"format", format}, {"gain", 0.5}, {"destPath", dest}}}};
  }
  static test::TempDir* dir_;
};
test::TempDir* FfmpegAudioExport::dir_ = nullptr;

TEST_F(FfmpegAudioExport, WavAndMp3OfTheRange) {
  test::JobApp app;
  const std::string wav = app.dir.sub("out.wav"), mp3 = app.dir.sub("out.mp3");
  // A file already at the destination must be replaced by the export, not cause a refusal.
  test::write_file(wav, "an older file");
  ASSERT_EQ(app.call("run_audio_export", call_args(wav, "wav")).value, true);
  EXPECT_EQ(test::probe_entry(wav, "a:0", "stream=codec_name"), "pcm_s16le");
  EXPECT_EQ(test::probe_entry(wav, "a:0", "stream=channels"), "2");
  EXPECT_EQ(test::probe_entry(wav, "a:0", "stream=sample_rate"), "48000");
  EXPECT_NEAR(std::stod(test::probe_entry(wav, "", "format=duration")), 3.5, 0.001);
  for (const auto& e : app.events.named("audio-export-progress")) {
    // Progress is measured against the exported range, 4.5 - 1 = 3.5 s, and not against the 8 s
    // source.
    EXPECT_EQ(e.payload["totalSec"], 3.5);
    EXPECT_LE(e.payload["processedSec"].get<double>(), 3.5);
  }
  ASSERT_EQ(app.call("run_audio_export", call_args(mp3, "mp3", 0, 8)).value, true);
  EXPECT_EQ(test::probe_entry(mp3, "a:0", "stream=codec_name"), "mp3");
  EXPECT_EQ(test::probe_entry(mp3, "a:0", "stream=bit_rate"), "320000");
  EXPECT_TRUE(app.temp.names_with("velmaris-audio-").empty());
}

TEST_F(FfmpegAudioExport, CancelAnswersFalseAndLeavesNothing) {
  test::JobApp app;
  // A stand-in that reports once, then stalls without a word until it is killed.
  app.use_ffmpeg(test::write_script(app.dir, "stalling-ffmpeg", "echo out_time_us=1000000 >&2\nexec sleep 600\n"));
  const std::string dest = app.dir.sub("cancelled.wav");
  auto answer = app.start("run_audio_export", call_args(dest, "wav"));
  // Waiting for the first progress event makes sure the process is running before the cancel is
  // sent; without it the cancel could come before there is a job to stop.
  ASSERT_TRUE(app.events.wait_for([](const host::Event& e) { return e.name == "audio-export-progress"; }));
  EXPECT_TRUE(app.call("cancel_audio_export").ok);
  // The script would sleep for 600 s, so an answer within 60 s shows that the cancel ended the job
  // early.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // A cancel is a normal answer with the value false, not an error.
  EXPECT_EQ(answer.get().value, false);
  EXPECT_FALSE(test::exists(dest));
  EXPECT_TRUE(app.temp.names_with("velmaris-audio-").empty());
}

TEST_F(FfmpegAudioExport, FailureKeepsTheLastFortyLines) {
  test::JobApp app;
  app.use_ffmpeg(test::write_script(app.dir, "failing-ffmpeg",
                                    "i=1\nwhile [ $i -le 45 ]; do echo \"line $i\" >&2; i=$((i+1)); done\n"
                                    "echo out_time_us=N/A >&2\necho progress=end >&2\necho '   ' >&2\nexit 3\n"));
  std::string expected = "FFmpeg a échoué (export audio).";
  for (int i = 6; i <= 45; ++i) expected += "\nline " + std::to_string(i);
  EXPECT_EQ(app.error("run_audio_export", call_args(app.dir.sub("f.wav"), "wav")), expected);
  // An out_time_us of N/A is not a time, so it must not produce a progress event.
  EXPECT_TRUE(app.events.named("audio-export-progress").empty());
  EXPECT_FALSE(test::exists(app.dir.sub("f.wav")));
  EXPECT_TRUE(app.temp.names_with("velmaris-audio-").empty());
}

// What FFmpeg would render wrongly or not at all is refused before it starts, each answer naming
// the field: a track index past the file's audio tracks, a range outside the file or empty, a
// gain no float holds, a source that blocks, a destination that is its own source or denied.
TEST_F(FfmpegAudioExport, RefusalsNameTheField) {
  test::JobApp app;
  // The script creates this file whenever it runs, so its absence at the end proves that no case
  // got as far as starting FFmpeg.
  const std::string marker = app.dir.sub("ran");
  app.use_ffmpeg(test::write_script(app.dir, "marking-ffmpeg", "touch '" + marker + "'\nexit 0\n"));
  const std::string fifo = app.dir.sub("stalled.wav");
  // Opening a FIFO for reading blocks until a writer appears, so the export has to recognise the
  // file type without opening it that way, or this case would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string dest = app.dir.sub("o.wav");
  const std::string denied = app.dir.sub("data/app.velmaris/localstorage/o.wav");
  // Each case is a fresh copy of a valid record with one field changed, so the answer can only be
  // about that field.
  auto with = [&](const char* key, Json value) {
    Json a = call_args(dest, "wav");
    a["args"][key] = std::move(value);
    return a;
  };
  struct Case {
    Json args;
    std::string answer;
  };
  // This case changes both ends: with the default end of 4.5, a start at 9 would also be an empty
  // range and could get the other answer.
  Json past_end = with("inPoint", 9);
  past_end["args"]["outPoint"] = 10;
  // 4294967295 is the largest 32-bit value, so it is read correctly and then fails against the
  // track count, while -1 already fails as a number. 1e39 is finite as a double but above the
  // largest float, about 3.4e38. An end of 0.5 comes before the default start of 1.
  const Case cases[] = {
      {with("embeddedAudioIndex", 4294967295u),
       "Valeur invalide pour « embeddedAudioIndex » : le fichier n'a que 1 piste audio (de 0 à 0)."},
      {with("embeddedAudioIndex", 1), "Valeur invalide pour « embeddedAudioIndex » : le fichier n'a que 1 piste audio (de 0 à 0)."},
      {with("embeddedAudioIndex", -1),
       "Valeur invalide pour « embeddedAudioIndex » : un entier positif ou nul (32 bits) est attendu."},
      {past_end, "Valeur invalide pour « inPoint » : le début est au-delà de la fin du fichier (8.000 s)."},
      {with("outPoint", 0.5), "Valeur invalide pour « outPoint » : la fin doit venir après le début."},
      {with("gain", 1e39), "Valeur invalide pour « gain » : un nombre fini, positif ou nul, est attendu."},
      {with("gain", "fort"), "Valeur invalide pour « gain » : un nombre est attendu."},
      {with("inputPath", fifo), "Ce n'est pas un fichier ordinaire : " + fifo},
      {with("destPath", source()), "L’export ne peut pas remplacer sa source : " + source()},
      {with("destPath", denied), "Chemin interdit : " + denied},
  };
  // All cases go through the same app, so one refusal must not affect the next call.
  for (const Case& c : cases) EXPECT_EQ(app.error("run_audio_export", c.args), c.answer) << c.args.dump();
  EXPECT_FALSE(test::exists(marker));
  EXPECT_FALSE(test::exists(dest));
  EXPECT_TRUE(app.temp.names_with("velmaris-audio-").empty());
  // A refusal must not leave a partly published file behind either.
  EXPECT_TRUE(app.temp.names_with("velmaris-publish-").empty());
}

}  // namespace
}  // namespace vm::audio_export
