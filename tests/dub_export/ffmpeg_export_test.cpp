// export_dub_audio and cancel_dub_export as the interface calls them: the file in place, its
// format and metadata, the progress events, cancels, refusals and FFmpeg's failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "../cli_run.hpp"
#include "dub_export/audio_export.hpp"
#include "support.hpp"

namespace vm::dub_export {
namespace {

using Clock = std::chrono::steady_clock;

Json take_json(const std::string& path, uint64_t delay, double gain, double pan) {
  return Json{{"filePath", path}, {"delayMs", delay}, {"trimMs", 0}, {"durationMs", 0}, {"gain", gain}, {"pan", pan}};
}

// A program standing in for FFmpeg: `body` is a shell script.
std::string fake_ffmpeg(const test::TempDir& dir, const std::string& body) {
  const std::string path = dir.sub("fake-ffmpeg");
  test::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

FfmpegPaths with_ffmpeg(const std::string& ffmpeg) {
  FfmpegPaths p = test::system_ffmpeg();
  p.ffmpeg = ffmpeg;
  return p;
}

double peak(const std::vector<float>& stereo, size_t channel, double from_sec, double to_sec) {
  double m = 0;
  for (size_t f = size_t(from_sec * 48000); f < size_t(to_sec * 48000) && 2 * f + 1 < stereo.size(); ++f)
    m = std::max(m, double(std::fabs(stereo[2 * f + channel])));
  return m;
}

struct SixtySeconds {
  test::TempDir dir;
  test::PrivateTemp temp;
  Json takes = Json::array();
  SixtySeconds() {
    test::run_ffmpeg({"-f", "lavfi", "-i", "anullsrc=channel_layout=stereo:sample_rate=48000", "-t", "60", "-c:a",
                      "pcm_s16le", dir.sub("base.wav")});
    for (int i = 0; i < 3; ++i)
      test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(300 + 200 * i) + ":sample_rate=48000:duration=2",
                        "-c:a", "pcm_f32le", dir.sub("take" + std::to_string(i) + ".wav")});
    takes.push_back(take_json(dir.sub("take0.wav"), 1000, 1.0, 0.0));
    takes.push_back(take_json(dir.sub("take1.wav"), 10000, 0.8, -0.4));
    takes.push_back(take_json(dir.sub("take2.wav"), 20000, 1.0, 1.0));  // hard right
  }
  Json config(const std::string& out) const {
    return Json{{"outPath", out}, {"scope", "mix"}, {"baseStemPath", dir.sub("base.wav")}, {"takes", takes},
                {"durationSec", 60}};
  }
};

TEST(FfmpegDubAudioExport, SixtySecondMixWithAHardRightTake) {
  SixtySeconds fx;
  test::DubApp app;
  const std::string out = fx.dir.sub("dub.wav");
  Json config = fx.config(out);
  config["bwf"] = Json{{"timeReferenceSamples", 172800000}, {"description", "Épisode 4"}};
  ASSERT_EQ(app.export_audio(config), "");
  EXPECT_EQ(test::probe_field(out, "codec_name"), "pcm_s24le");
  EXPECT_EQ(test::probe_field(out, "sample_rate"), "48000");
  EXPECT_EQ(test::probe_field(out, "channels"), "2");
  const std::string bytes = test::read_file(out);
  EXPECT_NE(bytes.find("bext"), std::string::npos);
  EXPECT_NE(bytes.find("Velmaris"), std::string::npos);
  const std::vector<float> s = test::decode_stereo(out);
  EXPECT_EQ(s.size(), size_t(2 * 48000 * 60));
  EXPECT_GT(peak(s, 0, 1.1, 2.9), 0.05);   // centre: both sides
  EXPECT_GT(peak(s, 1, 1.1, 2.9), 0.05);
  EXPECT_GT(peak(s, 1, 20.1, 21.9), 0.05);  // hard right: the right only
  EXPECT_LT(peak(s, 0, 20.1, 21.9), 1e-6);
  EXPECT_GT(peak(s, 0, 10.1, 11.9), peak(s, 1, 10.1, 11.9));  // left of centre
  const auto progress = app.events.named(kProgressEvent);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().payload, (Json{{"phase", "audio"}, {"percent", 100.0}}));
  for (size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_LE(progress[i].payload["percent"].get<double>(), 99.0);
  EXPECT_TRUE(fx.temp.names().empty()) << fx.temp.names().front();  // no staged file or graph left
}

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

TEST(FfmpegDubAudioExport, CancelStopsALongRenderAndASecondExportIsRefused) {
  SixtySeconds fx;
  test::DubApp app;
  const std::string out = fx.dir.sub("long.mp3");
  test::write_file(out, "earlier file");
  Json config = fx.config(out);
  config["scope"] = "voices";
  config["durationSec"] = 600;
  config["format"] = "mp3";
  config["loudnorm"] = true;
  auto running = app.start("export_dub_audio", Json{{"config", config}});
  ASSERT_TRUE(app.events.wait_for([](const host::Event& e) { return e.name == kProgressEvent; }));
  EXPECT_EQ(app.export_audio(fx.config(fx.dir.sub("second.wav"))), kDubExportBusy);
  EXPECT_FALSE(test::exists(fx.dir.sub("second.wav")));

  const auto asked = Clock::now();
  EXPECT_TRUE(app.start("cancel_dub_export", Json::object()).get().ok);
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

TEST(DubAudioExport, FailingFfmpegAnswersItsLastTwelveLines) {
  test::TempDir dir;
  test::PrivateTemp temp;
  const std::string ffmpeg = fake_ffmpeg(dir, "i=1\nwhile [ $i -le 15 ]; do echo \"ligne $i\" >&2; i=$((i+1)); done\nexit 1\n");
  test::DubApp app(with_ffmpeg(ffmpeg));
  const std::string out = dir.sub("out.wav");
  test::write_file(out, "before");
  const std::string error = app.export_audio(Json{{"outPath", out}, {"scope", "voices"},
                                                  {"takes", Json::array({take_json(dir.sub("t.wav"), 0, 1, 0)})},
                                                  {"durationSec", 1}});
  std::string expected = "ffmpeg a échoué:";
  for (int i = 4; i <= 15; ++i) expected += "\nligne " + std::to_string(i);
  EXPECT_EQ(error, expected);
  EXPECT_EQ(test::read_file(out), "before");
  EXPECT_TRUE(temp.names().empty());
  EXPECT_TRUE(app.events.named(kProgressEvent).empty());
}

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

  test::DubApp unready(std::nullopt);
  EXPECT_EQ(unready.export_audio(voices), kFfmpegNotInitialized);
}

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
    auto ticket = state.begin();
    EXPECT_NO_THROW(run_ffmpeg_with_progress(bus, state, ffmpeg, {"out.wav"}, "audio", 1, RunExtras{}));
    EXPECT_TRUE(test::exists(marker));
  }
  // A cancel after the entry and before FFmpeg starts stops the export there.
  ::unlink(marker.c_str());
  {
    auto ticket = state.begin();
    state.cancel();
    try {
      run_ffmpeg_with_progress(bus, state, ffmpeg, {"out.wav"}, "audio", 1, RunExtras{});
      ADD_FAILURE();
    } catch (const DubExportError& e) {
      EXPECT_STREQ(e.what(), "annulé");
    }
    EXPECT_FALSE(test::exists(marker));
    EXPECT_THROW(state.begin(), DubExportError);  // still one export at a time
  }
  EXPECT_NO_THROW(state.begin());
}

TEST(DubAudioExport, ProgressLinesAndErrorTails) {
  struct Case {
    const char* line;
    double total;
    std::optional<double> percent;
  };
  const Case cases[] = {
      {"out_time_ms=45000000", 90, 50.0}, {"out_time_ms=990000000", 90, 99.0}, {"out_time_ms=-5", 90, 0.0},
      {"out_time_ms=12", 0, 0.0},         {"out_time_ms= 9000000 ", 90, 10.0}, {"out_time_ms=N/A", 90, std::nullopt},
      {"out_time_us=45000000", 90, std::nullopt}, {"out_time_ms", 90, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_percent(c.line, c.total), c.percent) << c.line;
  EXPECT_EQ(last_lines("a\r\nb\nc\n", 12), "a\nb\nc");
  EXPECT_EQ(last_lines("1\n2\n3", 2), "2\n3");
  EXPECT_EQ(last_lines("", 12), "");
}

#ifdef VELMARIS_CLI_PATH
TEST(FfmpegDubCli, ExportsAndCancelsThroughARunFile) {
  SixtySeconds fx;
  const std::string out = fx.dir.sub("cli.wav");
  const std::vector<Json> lines = {
      {{"cmd", "ffmpeg_ensure_ready"}},
      {{"cmd", "cancel_dub_export"}},
      {{"cmd", "export_dub_audio"}, {"args", {{"config", fx.config(out)}}}},
  };
  const test::CliRun run =
      test::run_cli_file(VELMARIS_CLI_PATH, fx.dir.sub("run.jsonl"), lines,
                         {{"XDG_DATA_HOME", fx.dir.sub("data")}, {"XDG_CONFIG_HOME", fx.dir.sub("config")},
                          {"XDG_CACHE_HOME", fx.dir.sub("cache")}, {"TMPDIR", fx.temp.path()}});
  const RunResult& r = run.result;
  const std::vector<Json>& answers = run.answers;
  ASSERT_TRUE(r.status) << "timed out";
  ASSERT_EQ(answers.size(), lines.size()) << r.out << r.err;
  EXPECT_EQ(answers[1], (Json{{"ok", nullptr}}));
  EXPECT_EQ(answers[2], (Json{{"ok", nullptr}})) << r.out;
  EXPECT_EQ(test::decode_stereo(out).size(), size_t(2 * 48000 * 60));
  EXPECT_NE(r.out.find("\"event\":\"dub-export:progress\""), std::string::npos);
}
#endif

}  // namespace
}  // namespace vm::dub_export
