// export_dub_audio and cancel_dub_export as the interface calls them: the file in place, its
// format and metadata, the progress events, cancels, refusals and FFmpeg's failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cmath>

#include "../cli_run.hpp"
#include "export/dub_export/audio_export.hpp"
#include "export/dub_export/dub_checks.hpp"
#include "support.hpp"

namespace vm::dub_export {
namespace {

using Clock = std::chrono::steady_clock;

// Trim and length stay at 0, so a take plays from its start to the end of its own file; only the
// placement, gain and pan differ between the takes built here.
Json take_json(const std::string& path, uint64_t delay, double gain, double pan) {
  return Json{{"filePath", path}, {"delayMs", delay}, {"trimMs", 0}, {"durationMs", 0}, {"gain", gain}, {"pan", pan}};
}

// A program standing in for FFmpeg: `body` is a shell script.
std::string fake_ffmpeg(const test::TempDir& dir, const std::string& body) {
  const std::string path = dir.sub("fake-ffmpeg");
  // The first line must name the shell and the file must be executable, because the export starts
  // this path directly as a program.
  test::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// Only the ffmpeg entry changes; the other paths stay those of the installed tools.
FfmpegPaths with_ffmpeg(const std::string& ffmpeg) {
  FfmpegPaths p = test::system_ffmpeg();
  p.ffmpeg = ffmpeg;
  return p;
}

// Largest absolute sample of one channel (0 left, 1 right) between two times. Samples are
// interleaved, so frame f of a channel sits at 2 * f + channel: at 1.1 s the scan starts at frame
// 52800, float 105600 on the left. The second loop condition stops at the end of the data. A
// window wholly past the end gives 0, which looks like silence, so check the decoded length before
// trusting a quiet result.
double peak(const std::vector<float>& stereo, size_t channel, double from_sec, double to_sec) {
  double m = 0;
  for (size_t f = size_t(from_sec * 48000); f < size_t(to_sec * 48000) && 2 * f + 1 < stereo.size(); ++f)
    m = std::max(m, double(std::fabs(stereo[2 * f + channel])));
  return m;
}

// A silent one-minute base and three tones of two seconds. The takes sound at 1 to 3 s, 10 to 12 s
// and 20 to 22 s, so they never overlap and each can be measured alone over the silence.
struct SixtySeconds {
  test::TempDir dir;
  test::PrivateTemp temp;
  Json takes = Json::array();
  SixtySeconds() {
    // The base is pure silence, so whatever is heard in a mix comes from the takes.
    test::run_ffmpeg({"-f", "lavfi", "-i", "anullsrc=channel_layout=stereo:sample_rate=48000", "-t", "60", "-c:a",
                      "pcm_s16le", dir.sub("base.wav")});
    // The tones are at 300, 500 and 700 Hz.
    for (int i = 0; i < 3; ++i)
      test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(300 + 200 * i) + ":sample_rate=48000:duration=2",
                        "-c:a", "pcm_f32le", dir.sub("take" + std::to_string(i) + ".wav")});
    takes.push_back(take_json(dir.sub("take0.wav"), 1000, 1.0, 0.0));
    takes.push_back(take_json(dir.sub("take1.wav"), 10000, 0.8, -0.4));
    takes.push_back(take_json(dir.sub("take2.wav"), 20000, 1.0, 1.0));  // hard right
  }
  // The object returned is a fresh copy: a test can add or change keys without touching the
  // fixture's own takes.
  Json config(const std::string& out) const {
    return Json{{"outPath", out}, {"scope", "mix"}, {"baseStemPath", dir.sub("base.wav")}, {"takes", takes},
                {"durationSec", 60}};
  }
};

// Follows one export from its settings to the finished file, then to the events sent and the
// temporary directory left behind. Placement and pan are judged on the decoded samples, not on the
// command line.
TEST(FfmpegDubAudioExport, SixtySecondMixWithAHardRightTake) {
  SixtySeconds fx;
  test::DubApp app;
  const std::string out = fx.dir.sub("dub.wav");
  Json config = fx.config(out);
  // 172800000 samples at 48 kHz is 3600 s, a time reference of one hour. The accent puts a
  // character outside ASCII in the description.
  config["bwf"] = Json{{"timeReferenceSamples", 172800000}, {"description", "Épisode 4"}};
  ASSERT_EQ(app.export_audio(config), "");
  // The settings name neither a format nor a bit depth, so this is the default: 24-bit PCM at 48
  // kHz in stereo.
  EXPECT_EQ(test::probe_field(out, "codec_name"), "pcm_s24le");
  EXPECT_EQ(test::probe_field(out, "sample_rate"), "48000");
  EXPECT_EQ(test::probe_field(out, "channels"), "2");
  const std::string bytes = test::read_file(out);
  EXPECT_NE(bytes.find("bext"), std::string::npos);
  EXPECT_NE(bytes.find("Velmaris"), std::string::npos);
  const std::vector<float> s = test::decode_stereo(out);
  // Two floats per frame: 5760000 for sixty seconds, neither a frame more nor less. The peak
  // windows below count on this length.
  EXPECT_EQ(s.size(), size_t(2 * 48000 * 60));
  // Each window stays 0.1 s inside its take, so small shifts at the edges cannot decide the
  // result.
  EXPECT_GT(peak(s, 0, 1.1, 2.9), 0.05);   // centre: both sides
  EXPECT_GT(peak(s, 1, 1.1, 2.9), 0.05);
  EXPECT_GT(peak(s, 1, 20.1, 21.9), 0.05);  // hard right: the right only
  // One step of 24-bit audio is about 1.2e-7, so the bound lets through a few steps of rounding
  // but no audible leak.
  EXPECT_LT(peak(s, 0, 20.1, 21.9), 1e-6);
  EXPECT_GT(peak(s, 0, 10.1, 11.9), peak(s, 1, 10.1, 11.9));  // left of centre
  const auto progress = app.events.named(kProgressEvent);
  ASSERT_FALSE(progress.empty());
  // 100 comes once the export has succeeded, and it is the last event.
  EXPECT_EQ(progress.back().payload, (Json{{"phase", "audio"}, {"percent", 100.0}}));
  // While FFmpeg runs the percentage is held at 99, so the interface cannot show a finished export
  // too early. Leaving the last event out of the loop is what allows its 100.
  for (size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_LE(progress[i].payload["percent"].get<double>(), 99.0);
  EXPECT_TRUE(fx.temp.names().empty()) << fx.temp.names().front();  // no staged file or graph left
}

// The format key alone switches the codec, and the bitrate is given in kilobits: 192 is probed as
// 192000 bits per second. Broadcast Wave settings sent along with an MP3 must not make the export
// fail.
TEST(FfmpegDubAudioExport, Mp3At192k) {
  SixtySeconds fx;
  test::DubApp app;
  const std::string out = fx.dir.sub("dub.mp3");
  Json config = fx.config(out);
  config["format"] = "mp3";
  config["mp3BitrateKbps"] = 192;
  config["bwf"] = Json{{"timeReferenceSamples", 0}, {"description", "x"}};  // not for an MP3
  ASSERT_EQ(app.export_audio(config), "");
  EXPECT_EQ(test::probe_field(out, "codec_name"), "mp3");
  EXPECT_EQ(test::probe_field(out, "bit_rate"), "192000");
}

// Two commands run against one live render: a second export, which must be turned away without
// disturbing the first, and then the cancel. The order matters, since the slot has to be held when
// the second export asks for it.
TEST(FfmpegDubAudioExport, CancelStopsALongRenderAndASecondExportIsRefused) {
  SixtySeconds fx;
  test::DubApp app;
  const std::string out = fx.dir.sub("long.mp3");
  // Known content at the destination shows later that a cancelled export leaves the previous file
  // as it was.
  test::write_file(out, "earlier file");
  Json config = fx.config(out);
  config["scope"] = "voices";
  // Ten minutes is accepted only because a take reaches that far: the one added below starts at
  // 598 s and lasts 2 s, ending at 600 s. Without it the length would be refused as beyond what
  // the base and takes cover.
  config["durationSec"] = 600;
  config["takes"].push_back(take_json(fx.dir.sub("take0.wav"), 598000, 1.0, 0.0));  // reaching the end
  config["format"] = "mp3";
  config["loudnorm"] = true;
  auto running = app.start("export_dub_audio", Json{{"config", config}});
  // The first progress event proves that the render has started. Asking earlier could let the
  // second export take the slot, or cancel before there is anything to stop.
  ASSERT_TRUE(app.events.wait_for([](const host::Event& e) { return e.name == kProgressEvent; }));
  EXPECT_EQ(app.export_audio(fx.config(fx.dir.sub("second.wav"))), kDubExportBusy);
  EXPECT_FALSE(test::exists(fx.dir.sub("second.wav")));

  const auto asked = Clock::now();
  // The cancel command itself answers ok; the refusal text comes back as the answer of the export
  // it stopped.
  EXPECT_TRUE(app.start("cancel_dub_export", Json::object()).get().ok);
  // Waits for the export to return, so the checks on files below see its cleanup finished.
  const host::Answer answer = running.get();
  // "annulé" below proves the cancel; the bound, loose enough for a busy machine, that it came
  // without waiting for the render's end.
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(5));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "annulé");
  EXPECT_EQ(test::read_file(out), "earlier file");
  EXPECT_TRUE(fx.temp.names_with("velmaris-audio-").empty());
  EXPECT_TRUE(fx.temp.names_with("velmaris-dubgraph-").empty());
  // The slot is free again and the next export is not cancelled by the old request.
  EXPECT_EQ(app.export_audio(fx.config(fx.dir.sub("after.wav"))), "");
}

// A second of silence at 48 kHz in float mono, which the pre-mix reads itself.
std::string second_of_silence(const test::TempDir& dir, const std::string& name) {
  const std::string path = dir.sub(name);
  // Four bytes per sample make 192000 bytes of data for the second.
  test::write_file(path, test::wav_bytes(3, 1, 48000, 32, std::string(48000 * 4, '\0')));
  return path;
}

// Each script fails with exit code 1 after writing to its error output. The answer is a fixed
// heading followed by the end of that output, and neither the destination nor the temporary
// directory may show a trace of the attempt.
TEST(DubAudioExport, FailingFfmpegAnswersItsLastTwelveLines) {
  // FFmpeg's banner and configuration go to the log: the answer keeps the lines after them.
  const std::string banner =
      "echo 'ffmpeg version 7.1 Copyright (c) 2000-2024 the FFmpeg developers' >&2\n"
      "echo '  built with gcc 12 (Debian 12.2.0-14)' >&2\n"
      "echo '  configuration: --prefix=/usr/local --enable-gpl --enable-libx264 --enable-libzimg' >&2\n"
      "echo '  libavutil      59. 39.100 / 59. 39.100' >&2\n"
      "echo '  libavcodec     61. 19.100 / 61. 19.100' >&2\n";
  struct Case {
    std::string script;
    std::string expected;
  };
  std::string fifteen = "ffmpeg a échoué:";
  for (int i = 4; i <= 15; ++i) fifteen += "\nligne " + std::to_string(i);
  const Case cases[] = {
      {"i=1\nwhile [ $i -le 15 ]; do echo \"ligne $i\" >&2; i=$((i+1)); done\nexit 1\n", fifteen},
      {banner + "echo '[in#0 @ 0x5581] Error opening input: Invalid data found when processing input' >&2\n"
                "echo 'Error opening input files: Invalid data found when processing input' >&2\nexit 1\n",
       "ffmpeg a échoué:\n[in#0 @ 0x5581] Error opening input: Invalid data found when processing input\n"
       "Error opening input files: Invalid data found when processing input"},
  };
  for (const Case& c : cases) {
    // A new directory for each case keeps one script, its output and its events from being taken
    // for those of the next.
    test::TempDir dir;
    test::PrivateTemp temp;
    test::DubApp app(with_ffmpeg(fake_ffmpeg(dir, c.script)));
    const std::string out = dir.sub("out.wav");
    test::write_file(out, "before");
    const std::string error = app.export_audio(
        Json{{"outPath", out}, {"scope", "voices"},
             {"takes", Json::array({take_json(second_of_silence(dir, "t.wav"), 0, 1, 0)})}, {"durationSec", 1}});
    EXPECT_EQ(error, c.expected);
    EXPECT_EQ(test::read_file(out), "before");
    EXPECT_TRUE(temp.names().empty());
    // The scripts print no progress and fail, so not even a closing 100 may be sent.
    EXPECT_TRUE(app.events.named(kProgressEvent).empty());
  }
}

// Values FFmpeg would render empty, for ever or not at all are refused before anything is
// staged or started, each naming its field; sources that would block FFmpeg and destinations
// the export may not write are refused the same way.
TEST(DubAudioExport, SettingsAndSourcesRefusedNamingTheField) {
  test::TempDir dir;
  test::PrivateTemp temp;
  // Moves the application's data directory under the test's own, so the denied path below falls
  // inside it without touching the user's real data.
  test::ScopedEnv data("XDG_DATA_HOME", dir.sub("data"));
  const std::string marker = dir.sub("ran");
  test::DubApp app(with_ffmpeg(fake_ffmpeg(dir, "touch '" + marker + "'\nexit 0\n")));
  const std::string take = second_of_silence(dir, "take.wav");
  std::string base_bytes = test::wav_bytes(3, 1, 48000, 32, std::string(10 * 48000 * 4, '\0'));
  const std::string base = dir.sub("base.wav");
  test::write_file(base, base_bytes);
  const std::string fifo = dir.sub("stalled.wav");
  // Opening a pipe for reading waits until something opens it for writing, and nothing does here.
  // The refusal must therefore come from the kind of file, before any attempt to read it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string out = dir.sub("o.wav");
  const std::string denied = dir.sub("data/app.velmaris/localstorage/o.wav");
  const Json voices{{"outPath", out}, {"scope", "voices"}, {"takes", Json::array({take_json(take, 0, 1, 0)})},
                    {"durationSec", 1}};
  // Copies the valid settings and replaces one value by its JSON pointer, such as /takes/0/gain
  // for the first take. Each case thus has a single thing wrong, and the answer can only be about
  // that.
  auto with = [&](const std::string& pointer, Json value) {
    Json c = voices;
    c[Json::json_pointer(pointer)] = std::move(value);
    return c;
  };
  const std::string too_long = "Valeur invalide pour « durationSec » : ";
  struct Case {
    Json config;
    std::string answer;
  };
  // The base holds 10 s, so a start at 20 s leaves nothing of it to mix.
  Json mix = with("/scope", "mix");
  mix["baseStemPath"] = base;
  mix["startSec"] = 20;
  // A missing key has its own message, distinct from that of a key holding a bad value.
  Json no_gain = voices;
  no_gain["takes"][0].erase("gain");
  // Limits worth knowing: 1e39 is finite as a double but beyond the float range of about 3.4e38,
  // so it is refused as not finite. The length of 1e9 s is measured against the single one-second
  // take, hence the 1.000 s in its answer. Fields inside a take are named with their index, as in
  // takes[0].
  const Case cases[] = {
      {with("/durationSec", "NaN"), "Valeur invalide pour « durationSec » : un nombre est attendu."},
      {with("/takes/0/delayMs", -5), "Valeur invalide pour « takes[0].delayMs » : un entier positif ou nul est attendu."},
      {with("/takes/0/delayMs", 1.5), "Valeur invalide pour « takes[0].delayMs » : un entier positif ou nul est attendu."},
      {no_gain, "Réglage manquant : « takes[0].gain »."},
      {with("/durationSec", 0), too_long + "une durée finie et supérieure à 0 est attendue."},
      {with("/durationSec", -1), too_long + "une durée finie et supérieure à 0 est attendue."},
      {with("/durationSec", 1e9), too_long + "1000000000.000 s dépasse ce que la base et les prises couvrent (1.000 s)."},
      {with("/takes/0/gain", 1e39), "Valeur invalide pour « takes[0].gain » : un nombre fini est attendu."},
      {mix, "Valeur invalide pour « startSec » : le début est au-delà de la fin de la base (10.000 s)."},
      {with("/takes/0/filePath", fifo), "Ce n'est pas un fichier ordinaire : " + fifo},
      {with("/takes/0/filePath", dir.sub("absent.wav")), "fichier introuvable: " + dir.sub("absent.wav")},
      {with("/outPath", take), "L’export ne peut pas remplacer sa source : " + take},
      {with("/outPath", denied), "Chemin interdit : " + denied},
  };
  // On a mismatch the settings are printed, which tells the cases apart.
  for (const Case& c : cases) EXPECT_EQ(app.export_audio(c.config), c.answer) << c.config.dump();
  // Checked once after the whole loop: a single case that got as far as FFmpeg would have left the
  // marker.
  EXPECT_FALSE(test::exists(marker));
  EXPECT_TRUE(temp.names().empty());
  EXPECT_FALSE(test::exists(out));
  // Within the takes' reach and its margin the export runs.
  EXPECT_EQ(app.export_audio(with("/durationSec", 1 + kReachMarginSec)), "");
  EXPECT_TRUE(test::exists(marker));
}

// Settings that are well formed but have nothing to render: no takes for the voices, no base for
// the mix. Both must stop before a file is staged or FFmpeg is started.
TEST(DubAudioExport, RefusalsAnswerBeforeAnyRender) {
  test::TempDir dir;
  test::PrivateTemp temp;
  const std::string marker = dir.sub("ran");
  test::DubApp app(with_ffmpeg(fake_ffmpeg(dir, "touch '" + marker + "'\nexit 0\n")));
  const Json voices{{"outPath", dir.sub("o.wav")}, {"scope", "voices"}, {"takes", Json::array()}, {"durationSec", 1}};
  EXPECT_EQ(app.export_audio(voices), "aucune prise à exporter");
  const Json no_base{{"outPath", dir.sub("o.wav")}, {"scope", "mix"}, {"takes", Json::array()}, {"durationSec", 1}};
  EXPECT_EQ(app.export_audio(no_base), "mix complet demandé sans base (stem ou source)");
  EXPECT_TRUE(temp.names().empty());
  EXPECT_FALSE(test::exists(marker));
  EXPECT_FALSE(test::exists(dir.sub("o.wav")));

  // Without FFmpeg paths, the same settings that lack takes now answer that FFmpeg is not
  // initialised: that check comes before the one on the takes.
  test::DubApp unready(std::nullopt);
  EXPECT_EQ(unready.export_audio(voices), kFfmpegNotInitialized);
}

// Works on the state and the runner directly, because the moment between an export's entry and
// FFmpeg's start cannot be reached reliably through the commands.
TEST(DubAudioExport, CancelRulesAroundTheStart) {
  test::TempDir dir;
  const std::string marker = dir.sub("ran");
  const std::string ffmpeg = fake_ffmpeg(dir, "touch '" + marker + "'\nexit 0\n");
  host::EventBus bus;
  DubExportState state;
  // A cancel with nothing running is forgotten by the next export's entry.
  state.cancel();
  state.cancel();
  {
    // The ticket holds the single export slot until the end of its block, and begin clears the two
    // cancels asked before it.
    auto ticket = state.begin();
    EXPECT_NO_THROW(run_ffmpeg_with_progress(bus, state, ffmpeg, {"out.wav"}, "audio", 1, RunExtras{}));
    EXPECT_TRUE(test::exists(marker));
  }
  // A cancel after the entry and before FFmpeg starts stops the export there.
  ::unlink(marker.c_str());
  {
    // The earlier ticket is gone, so the slot can be taken again; this time the cancel comes after
    // begin and must be kept.
    auto ticket = state.begin();
    state.cancel();
    try {
      run_ffmpeg_with_progress(bus, state, ffmpeg, {"out.wav"}, "audio", 1, RunExtras{});
      // Reached only if the runner returned normally, that is, if it ignored the cancel.
      ADD_FAILURE();
    } catch (const DubExportError& e) {
      EXPECT_STREQ(e.what(), "annulé");
    }
    EXPECT_FALSE(test::exists(marker));
    // The cancelled export still holds its ticket here: a cancel does not free the slot, only the
    // end of the ticket does.
    EXPECT_THROW(state.begin(), DubExportError);  // still one export at a time
  }
  // The block has closed, so entry succeeds even though the last export was cancelled.
  EXPECT_NO_THROW(state.begin());
}

TEST(DubAudioExport, ProgressLinesAndErrorTails) {
  struct Case {
    const char* line;
    double total;
    std::optional<double> percent;
  };
  // Despite its name, out_time_ms counts microseconds: 45000000 is 45 s, half of 90. A time of 990
  // s is capped at 99, a negative one gives 0, and a total of 0 gives 0 instead of dividing by it.
  // Blanks around the number are ignored. Other keys, a missing value and N/A yield no percentage
  // at all.
  const Case cases[] = {
      {"out_time_ms=45000000", 90, 50.0}, {"out_time_ms=990000000", 90, 99.0}, {"out_time_ms=-5", 90, 0.0},
      {"out_time_ms=12", 0, 0.0},         {"out_time_ms= 9000000 ", 90, 10.0}, {"out_time_ms=N/A", 90, std::nullopt},
      {"out_time_us=45000000", 90, std::nullopt}, {"out_time_ms", 90, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_percent(c.line, c.total), c.percent) << c.line;
  // Carriage returns are dropped, and the final line break does not count as an extra empty line.
  EXPECT_EQ(last_lines("a\r\nb\nc\n", 12), "a\nb\nc");
  EXPECT_EQ(last_lines("1\n2\n3", 2), "2\n3");
  EXPECT_EQ(last_lines("", 12), "");
}

// Sparse material (four short takes over twenty seconds of silence) lands on the target for
// every scope: the one-pass normaliser misses it by more than a decibel there.
TEST(FfmpegDubAudioExport, LoudnessNormalisedSparseTakesLandOnTarget) {
  test::TempDir dir;
  test::PrivateTemp temp;
  test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=0.4", "-af", "volume=0.05",
                    "-c:a", "pcm_f32le", dir.sub("burst.wav")});
  test::run_ffmpeg({"-f", "lavfi", "-i", "anullsrc=channel_layout=stereo:sample_rate=48000", "-t", "20", "-c:a",
                    "pcm_s16le", dir.sub("silent-base.wav")});
  Json takes = Json::array();
  // Four bursts of 0.4 s make 1.6 s of sound in twenty.
  for (uint64_t delay : {1000, 5500, 9000, 14000}) takes.push_back(take_json(dir.sub("burst.wav"), delay, 1.0, 0.0));
  test::DubApp app;
  for (const char* scope : {"voices", "mix"}) {
    const std::string out = dir.sub(std::string(scope) + ".wav");
    // The film (here twenty silent seconds) tells how far the voices may run; the mix lays them on it.
    Json config{{"outPath", out}, {"scope", scope},       {"takes", takes},
                {"durationSec", 20}, {"loudnorm", true}, {"sourcePath", dir.sub("silent-base.wav")}};
    ASSERT_EQ(app.export_audio(config), "") << scope;
    // The target is -14 LUFS, measured on the finished file with half a unit of tolerance.
    EXPECT_NEAR(test::integrated_loudness(out), -14.0, 0.5) << scope;
    // Normalising must not lengthen or shorten the render.
    EXPECT_EQ(test::decode_stereo(out).size(), size_t(2 * 48000 * 20)) << scope;
  }
  // One application served both scopes, so the last event belongs to the mix.
  const auto progress = app.events.named(kProgressEvent);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().payload["percent"], 100.0);
  EXPECT_TRUE(temp.names().empty());
}

// The Broadcast Wave chunk carries the day and time the file was made.
TEST(FfmpegDubAudioExport, BroadcastWaveIsDatedWhenMade) {
  test::TempDir dir;
  test::PrivateTemp temp;
  test::DubApp app;
  const std::string out = dir.sub("bwf.wav");
  const std::string take = second_of_silence(dir, "t.wav");
  // Taken before the export, to compare with the date written in the file.
  const auto before = std::chrono::system_clock::now();
  ASSERT_EQ(app.export_audio(Json{{"outPath", out}, {"scope", "voices"}, {"takes", Json::array({take_json(take, 0, 1, 0)})},
                                  {"durationSec", 1}, {"bwf", {{"timeReferenceSamples", 0}, {"description", "d"}}}}),
            "");
  const std::string bytes = test::read_file(out);
  const size_t bext = bytes.find("bext");
  // Stops here if the chunk is missing, since the offsets below are counted from its position. The
  // 8 added to them skips the chunk's name and size, four bytes each.
  ASSERT_NE(bext, std::string::npos);
  // description 256, originator 32, originator reference 32, then date (10) and time (8).
  const std::string date = bytes.substr(bext + 8 + 320, 10), time = bytes.substr(bext + 8 + 330, 8);
  // The second argument holds the date as key=value. The time is checked by its shape only,
  // because the clock moves on between the reading above and the export.
  const std::vector<std::string> expected = bwf_origination_args(before);
  EXPECT_EQ("origination_date=" + date, expected[1]);
  EXPECT_EQ(time.size(), 8u);
  EXPECT_EQ(time[2], ':');
  EXPECT_EQ(time[5], ':');
}

#ifdef VELMARIS_CLI_PATH
// The same commands sent through the command-line program, one per line of a file. The cancel
// comes before the export on purpose: with nothing running it must succeed and leave the next
// export alone.
TEST(FfmpegDubCli, ExportsAndCancelsThroughARunFile) {
  SixtySeconds fx;
  const std::string out = fx.dir.sub("cli.wav");
  const std::vector<Json> lines = {
      {{"cmd", "ffmpeg_ensure_ready"}},
      {{"cmd", "cancel_dub_export"}},
      {{"cmd", "export_dub_audio"}, {"args", {{"config", fx.config(out)}}}},
  };
  // The data, configuration, cache and temporary directories all point into the fixture, so the
  // run neither reads nor changes the user's own.
  const test::CliRun run =
      test::run_cli_file(VELMARIS_CLI_PATH, fx.dir.sub("run.jsonl"), lines,
                         {{"XDG_DATA_HOME", fx.dir.sub("data")}, {"XDG_CONFIG_HOME", fx.dir.sub("config")},
                          {"XDG_CACHE_HOME", fx.dir.sub("cache")}, {"TMPDIR", fx.temp.path()}});
  const RunResult& r = run.result;
  const std::vector<Json>& answers = run.answers;
  ASSERT_TRUE(r.status) << "timed out";
  // One answer per command is required before the answers are read by index.
  ASSERT_EQ(answers.size(), lines.size()) << r.out << r.err;
  EXPECT_EQ(answers[1], (Json{{"ok", nullptr}}));
  EXPECT_EQ(answers[2], (Json{{"ok", nullptr}})) << r.out;
  EXPECT_EQ(test::decode_stereo(out).size(), size_t(2 * 48000 * 60));
  // Events share the standard output with the answers, so this one is looked for in the raw text.
  EXPECT_NE(r.out.find("\"event\":\"dub-export:progress\""), std::string::npos);
}
#endif

}  // namespace
}  // namespace vm::dub_export
