// The custom voice-over render: envelope, samples, WAV layout, the render folder's rules, and
// renders of stems made with lavfi (Ffmpeg* suites).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "../video_clip/job_app.hpp"
#include "export/custom_vo_render/render.hpp"
#include "export/custom_vo_render/render_folder.hpp"
#include "engines/ffmpeg/decimals.hpp"

namespace vm::custom_vo {
namespace {

// Times become frames at 48,000 per second, so 1.01 s is frame 48,480. The gain moves in a
// straight line between points: frame 48,240, halfway from 48,000 to 48,480, reads 0.5. Outside
// the points the nearest one's gain holds.
TEST(CustomVoEnvelope, PointsAndGainsAlongTheRender) {
  const std::vector<SecondsPoint> duck = {{1, 1}, {1.01, 0}, {3, 0}, {3.01, 1}};
  const ConvertedEnvelope env = convert_envelope(duck);
  ASSERT_TRUE(env.ok);
  EXPECT_EQ(env.points[1].frame, 48'480u);
  EXPECT_EQ(env.points[3].frame, 144'480u);
  struct Probe {
    uint64_t frame;
    float gain;
  };
  const Probe probes[] = {{0, 1},       {47'999, 1},  {48'000, 1},   {48'240, 0.5f}, {48'480, 0}, {100'000, 0},
                          {144'000, 0}, {144'240, 0.5f}, {144'480, 1}, {500'000, 1}};
  EnvelopeCursor cursor(env.points);
  for (const auto& p : probes) EXPECT_FLOAT_EQ(cursor.gain_at(p.frame), p.gain) << p.frame;

  // A lone point is not applied: despite its gain of 0 the voice stays at full gain, as it does
  // with no points at all.
  const std::vector<SecondsPoint> one = {{0, 0}};
  EnvelopeCursor single(convert_envelope(one).points);
  EXPECT_EQ(single.gain_at(0), 1.0f);
  EnvelopeCursor none({});
  EXPECT_EQ(none.gain_at(12345), 1.0f);
}

// Gains run from 0 to 4 inclusive, and times may repeat but not go backwards. Two points at 1 s
// with gains 1 and 0 pass as an instant step, while 2 s followed by 1 s fails. NaN fails in either
// field.
TEST(CustomVoEnvelope, ValidityRule) {
  struct Case {
    std::vector<SecondsPoint> points;
    bool ok;
  };
  const Case cases[] = {
      {{}, true},
      {{{0, 4}}, true},
      {{{0, 4.5}}, false},
      {{{0, -0.1}}, false},
      {{{0, -0.0}}, true},
      {{{2, 1}, {1, 1}}, false},
      {{{1, 1}, {1, 0}}, true},
      {{{-3, 0}, {0, 1}}, true},  // negative times count as 0
      {{{std::numeric_limits<double>::infinity(), 1}}, false},
      {{{std::nan(""), 1}}, false},
      {{{0, std::nan("")}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_envelope(c.points).ok, c.ok) << c.points.size();
  // Equal times are valid, so only the count can cause this refusal: 65,536 points are the most
  // accepted.
  std::vector<SecondsPoint> many(65'537, {0, 1});
  EXPECT_FALSE(convert_envelope(many).ok);
  many.pop_back();
  EXPECT_TRUE(convert_envelope(many).ok);
  // A time too large for a 64-bit frame number saturates, as casting such a double directly would
  // be undefined.
  EXPECT_EQ(frame_of_seconds(1e300), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(frame_of_seconds(0.5 / 48'000), 1u);  // halves away from zero
}

// The result is voice times gain plus instrumental, clamped to -1..1, multiplied by 32,767 and cut
// toward zero. For 0.8 and 0.5 the sum 1.3 is clamped and gives 32,767; 0.25 gives 8,191.75,
// stored as 8,191. The lowest value is -32,767, and NaN becomes silence.
TEST(CustomVoSamples, ClampScaleAndTruncate) {
  struct Case {
    float v, g, i;
    int16_t out;
  };
  const Case cases[] = {{-1.0f, 1, 0, -32'767}, {0.8f, 1, 0.5f, 32'767}, {-5, 1, -5, -32'767}, {0.5f, 0, 0.25f, 8191},
                        {0.5f, 0.5f, 0, 8191},  {std::nanf(""), 1, 0, 0},  {1e-6f, 1, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(mix_sample(c.v, c.g, c.i), c.out) << c.v << " " << c.g << " " << c.i;
}

TEST(CustomVoWav, HeaderLayoutAndLengthBound) {
  const std::vector<uint8_t> h = wav_header(192'000);
  ASSERT_EQ(h.size(), 44u);
  // The top byte is widened to uint32_t first, since shifting a promoted int by 24 could reach the
  // sign bit.
  const auto u32 = [&](size_t at) { return h[at] | h[at + 1] << 8 | h[at + 2] << 16 | uint32_t(h[at + 3]) << 24; };
  const auto u16 = [&](size_t at) { return h[at] | h[at + 1] << 8; };
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
  // The RIFF size counts what follows its own field: the 36 remaining header bytes plus the data.
  EXPECT_EQ(u32(4), 192'036u);
  EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u16(20), 1);
  EXPECT_EQ(u16(22), 2);
  EXPECT_EQ(u32(24), 48'000u);
  EXPECT_EQ(u32(28), 192'000u);
  EXPECT_EQ(u16(32), 4);
  EXPECT_EQ(u16(34), 16);
  EXPECT_EQ(std::string(h.begin() + 36, h.begin() + 40), "data");
  EXPECT_EQ(u32(40), 192'000u);
  // The header's sizes are 32-bit. At 22,369.6 s the data takes 1,073,740,800 x 4 = 4,294,963,200
  // bytes, which fits below 4,294,967,295 even with the header; 22,370 s would need 4,295,040,000.
  EXPECT_EQ(requested_frames(22'369.6), 1'073'740'800u);
  EXPECT_LE(requested_frames(22'369.6), kMaxFrames);
  EXPECT_GT(requested_frames(22'370), kMaxFrames);
  EXPECT_EQ(requested_frames(-1), 0u);
}

TEST(CustomVoFolder, StaleRenderRule) {
  const std::vector<RenderFile> files = {{"old.wav", 86'401}, {"day.wav", 86'400}, {"new.wav", 5},
                                         {"future.wav", -100}, {"old.WAV", 90'000}, {"old.mp3", 90'000},
                                         {".wav", 90'000}};
  EXPECT_EQ(stale_renders(files), std::vector<std::string>{"old.wav"});
}

TEST(CustomVoFolder, DiscardRefusalsAndDeletion) {
  test::TempDir dir;
  const std::string folder = dir.sub("cache/velmaris-custom-vo");
  RenderFolder::open_or_create(folder);
  test::write_file(folder + "/a.wav", "x");
  test::write_file(dir.sub("cache/b.wav"), "x");
  // A render must be named directly inside the folder, as written: both forms with .. are refused,
  // even the one that would lead back to a.wav, and the extension is matched by case.
  const std::string refused[] = {dir.sub("cache/b.wav"), folder + "/../b.wav", folder + "/sub/../a.wav",
                                 folder + "/A.WAV", folder + "/a.mp3", folder, "a.wav", ""};
  for (const auto& p : refused) {
    try {
      discard_render(p, folder);
      ADD_FAILURE() << "accepted " << p;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Chemin refusé.") << p;
    }
  }
  EXPECT_TRUE(test::exists(dir.sub("cache/b.wav")));
  discard_render(folder + "/a.wav", folder);
  EXPECT_FALSE(test::exists(folder + "/a.wav"));
  discard_render(folder + "/a.wav", folder);  // a second discard succeeds
}

TEST(CustomVoFolder, PlantedLinksAreNotFollowed) {
  test::TempDir dir;
  const std::string folder = dir.sub("cache/velmaris-custom-vo");
  test::write_file(dir.sub("elsewhere/victim.wav"), "keep");
  std::filesystem::create_directories(dir.sub("cache"));
  ASSERT_EQ(::symlink(dir.sub("elsewhere").c_str(), folder.c_str()), 0);
  // Opening has to fail on a link standing in the folder's place; otherwise renders and sweeps
  // would act on the directory it points at.
  EXPECT_THROW(RenderFolder::open_or_create(folder), std::system_error);
  // std::system_error derives from std::runtime_error, so either kind of refusal is accepted here.
  EXPECT_THROW(discard_render(folder + "/victim.wav", folder), std::runtime_error);
  EXPECT_TRUE(test::exists(dir.sub("elsewhere/victim.wav")));
  ::unlink(folder.c_str());

  // A folder made by someone else with open permissions is taken back to 0700; a link inside it
  // is neither swept nor followed.
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0777);
  RenderFolder opened = RenderFolder::open_or_create(folder);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::symlink(dir.sub("elsewhere/victim.wav").c_str(), (folder + "/link.wav").c_str()), 0);
  test::write_file(folder + "/stale.wav", "old");
  test::write_file(folder + "/fresh.wav", "new");
  test::set_mtime(folder + "/stale.wav", time(nullptr) - 2 * 86'400);
  // The link's own time is set back without following it to victim.wav. A link that looked fresh
  // would survive the sweep for its age alone and prove nothing about links.
  struct timespec old_link[2] = {{time(nullptr) - 2 * 86'400, 0}, {time(nullptr) - 2 * 86'400, 0}};
  ::utimensat(AT_FDCWD, (folder + "/link.wav").c_str(), old_link, AT_SYMLINK_NOFOLLOW);
  sweep_stale_renders(opened);
  EXPECT_EQ(test::list_names(folder), (std::vector<std::string>{"fresh.wav", "link.wav"}));
  EXPECT_TRUE(test::exists(dir.sub("elsewhere/victim.wav")));
}

TEST(CustomVoCommands, RefusalsAndBounds) {
  test::JobApp app;
  // Both stems exist as ordinary files, so the render refusals below come from the envelope or the
  // duration and not from a missing path.
  test::write_file(app.dir.sub("v.wav"), "");
  test::write_file(app.dir.sub("i.wav"), "");
  const auto render = [&](Json envelope, double duration) {
    return app.error("render_custom_vo", {{"args",
                                           {{"voicePath", app.dir.sub("v.wav")},
                                            {"instrumentalPath", app.dir.sub("i.wav")},
                                            {"envelope", envelope},
                                            {"durationSec", duration}}}});
  };
  EXPECT_EQ(render(Json::array({Json::array({0, 4.5})}), 1), "Enveloppe audio invalide.");
  EXPECT_EQ(render(Json::array({Json::array({2, 1}), Json::array({1, 1})}), 1), "Enveloppe audio invalide.");
  EXPECT_EQ(render(Json::array(), 22'370), "Durée trop longue pour un WAV.");
  EXPECT_NE(render(Json::array({Json::array({1})}), 1), "");
  const std::string folder = app.dir.sub("cache/app.velmaris/velmaris-custom-vo");
  EXPECT_TRUE(test::list_names(folder).empty());  // failed renders leave no file
  EXPECT_EQ(app.error("discard_custom_vo_render", {{"path", app.dir.sub("x.wav")}}), "Chemin refusé.");
  EXPECT_TRUE(app.call("discard_custom_vo_render", {{"path", folder + "/none.wav"}}).ok);
}

// Float samples of a stem decoded as the render decodes it.
std::vector<float> decode_stereo_f32(const std::string& file, double seconds) {
  // Raw floats on standard output let the test redo the mix itself. The -t limit trims a longer
  // stem but does not pad a shorter one.
  SpawnOptions o;
  o.argv = {test::system_ffmpeg().ffmpeg, "-nostdin", "-v", "error", "-i", file, "-map", "0:a:0", "-t",
            ffmpeg_text::decimals(seconds), "-ac", "2", "-ar", "48000", "-f", "f32le", "-"};
  const RunResult r = run_with_timeout(o, std::chrono::seconds(120));
  std::vector<float> out(r.out.size() / 4);
  std::memcpy(out.data(), r.out.data(), out.size() * 4);
  return out;
}

TEST(FfmpegCustomVo, DuckedVoiceOverTwoSines) {
  test::JobApp app;
  const std::string voice = app.dir.sub("voice.wav"), instrumental = app.dir.sub("instrumental.wav");
  // Stems are written at 48 kHz in 32-bit float, the form they are decoded to, so no resampling or
  // rounding can separate the render's input from the test's.
  test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=5", "-c:a", "pcm_f32le", "-ar", "48000", voice});
  test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:duration=4", "-filter:a", "volume=0.3", "-c:a",
                    "pcm_f32le", "-ar", "48000", instrumental});
  const host::Answer a = app.call(
      "render_custom_vo",
      {{"args",
        {{"voicePath", voice},
         {"instrumentalPath", instrumental},
         {"envelope", Json::array({Json::array({1, 1}), Json::array({1.01, 0}), Json::array({3, 0}), Json::array({3.01, 1})})},
         {"durationSec", 4.5}}}});
  ASSERT_TRUE(a.ok) << a.value;
  const std::string out = a.value.get<std::string>();
  EXPECT_EQ(std::filesystem::path(out).parent_path(), app.dir.sub("cache/app.velmaris/velmaris-custom-vo"));
  const std::string bytes = test::read_file(out);
  ASSERT_GE(bytes.size(), 44u);
  const auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  EXPECT_EQ(u32(4), bytes.size() - 8);
  EXPECT_EQ(u32(40), bytes.size() - 44);
  const size_t frames = (bytes.size() - 44) / 4;
  EXPECT_EQ(frames, 216'000u);  // the voice's 4.5 s; the instrumental ends at 4 s

  const std::vector<float> v = decode_stereo_f32(voice, 4.5), i = decode_stereo_f32(instrumental, 4.5);
  const auto sample = [&](size_t k) {
    int16_t s;
    std::memcpy(&s, bytes.data() + 44 + 2 * k, 2);
    return s;
  };
  size_t voiced_differences = 0;
  for (size_t f = 0; f < frames; ++f) {
    for (size_t c = 0; c < 2; ++c) {
      const size_t k = 2 * f + c;
      // The instrumental has 4 x 48,000 = 192,000 frames; past them its array ends and silence
      // takes its place.
      const float inst = k < i.size() ? i[k] : 0.0f;
      // Between the ramps the gain is 0, so the output must equal the instrumental alone, sample
      // for sample. Frames on the ramps fall outside both exact checks and only feed the count of
      // differences.
      if (f > 48'480 && f < 144'000) {
        ASSERT_EQ(sample(k), mix_sample(0, 0, inst)) << "frame " << f;  // the voice is silent
      } else if (sample(k) != mix_sample(0, 0, inst)) {
        ++voiced_differences;
      }
      // Away from the ducked span the voice is added at full gain. v needs no bounds test because
      // the 5 s voice covers the 4.5 s render.
      if (f < 48'000 || f >= 144'480) ASSERT_EQ(sample(k), mix_sample(v[k], 1, inst)) << "frame " << f;
    }
  }
  // About 240,000 samples lie outside the silent stretch; enough of them must differ from the
  // instrumental alone to show that the voice is heard.
  EXPECT_GT(voiced_differences, 100'000u);
  const auto progress = app.events.named("custom-vo-render://progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().payload["totalSec"], 4.5);

  EXPECT_TRUE(app.call("discard_custom_vo_render", {{"path", out}}).ok);
  EXPECT_FALSE(test::exists(out));
}

TEST(FfmpegCustomVo, MissingStemFailsAndLeavesNoFile) {
  test::JobApp app;
  const std::string voice = app.dir.sub("voice.wav");
  test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", voice});
  EXPECT_EQ(app.error("render_custom_vo", {{"args",
                                            {{"voicePath", voice},
                                             {"instrumentalPath", app.dir.sub("missing.wav")},
                                             {"envelope", Json::array()},
                                             {"durationSec", 1}}}}),
            "Lecture d'une piste audio impossible.");
  EXPECT_TRUE(test::list_names(app.dir.sub("cache/app.velmaris/velmaris-custom-vo")).empty());
}

// A stem that would block its decoder (a FIFO, a device) is refused at once; a render whose
// decoders stall stops on cancel_custom_vo_render, its file removed.
TEST(CustomVoCommands, BlockingStemsRefusedAndStalledRendersCancelled) {
  test::JobApp app;
  const std::string fifo = app.dir.sub("stalled.wav"), voice = app.dir.sub("v.wav"), inst = app.dir.sub("i.wav");
  // Nothing opens this FIFO for writing, so a decoder opening it for reading would wait without
  // end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  test::write_file(voice, "");
  test::write_file(inst, "");
  const auto args = [](const std::string& v, const std::string& i) {
    return Json{{"args", {{"voicePath", v}, {"instrumentalPath", i}, {"envelope", Json::array()}, {"durationSec", 60}}}};
  };
  EXPECT_EQ(app.error("render_custom_vo", args(fifo, inst)), "Ce n'est pas un fichier ordinaire : " + fifo);
  EXPECT_EQ(app.error("render_custom_vo", args(voice, fifo)), "Ce n'est pas un fichier ordinaire : " + fifo);

  // Through exec the script's shell becomes the sleep itself, so stopping the process the render
  // started leaves no child behind.
  app.use_ffmpeg(test::write_script(app.dir, "stalled-decoder", "exec sleep 600\n"));
  auto answer = app.start("render_custom_vo", args(voice, inst));
  // Sent until the render answers: a cancel that came before the render began is forgotten.
  for (int i = 0; i < 1200 && answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++i)
    EXPECT_TRUE(app.call("cancel_custom_vo_render").ok);
  // The loop gives up after 1,200 waits of 50 ms, about 60 s and far short of the 600 s sleep, so
  // an answer here is owed to the cancel. Asserting readiness first keeps get() from blocking.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const host::Answer a = answer.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "annulé");
  EXPECT_TRUE(test::list_names(app.dir.sub("cache/app.velmaris/velmaris-custom-vo")).empty());
}

}  // namespace
}  // namespace vm::custom_vo
