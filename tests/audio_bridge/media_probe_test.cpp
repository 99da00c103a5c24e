// The FFprobe readers on media made with FFmpeg's lavfi sources, and the bound on a stalled run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "audio_bridge/media_probe.hpp"
#include "velmaris/base/child_process.hpp"

namespace vm::native_audio_playback {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::AudioErrorCode;

std::string tool(const char* name) { return find_on_path(name).value_or(name); }

// Made once per process and shared by the tests here, which is what lets make() reuse a file that
// an earlier test produced.
fs::path temp_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("velmaris-probe-test-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Runs FFmpeg with `args` into `name` in the test folder.
fs::path make(const std::string& name, std::vector<std::string> args) {
  const fs::path out = temp_dir() / name;
  // The name alone decides the reuse: both probe tests ask for video.mp4 with the same arguments
  // and FFmpeg runs once. Different arguments therefore need a different name.
  if (fs::exists(out)) return out;
  SpawnOptions o;
  o.argv = {tool("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  for (auto& a : args) o.argv.push_back(a);
  o.argv.push_back(out.string());
  auto r = run_with_timeout(o, 60s);
  // The status is tested before it is read, because a run may end without one. A failure is
  // recorded with FFmpeg's own messages, and the path is still returned.
  EXPECT_TRUE(r.status && r.status->success()) << r.err;
  return out;
}

TEST(AudioRates, SampleRateTexts) {
  struct Case {
    Json rate;
    std::optional<uint32_t> want;
  };
  // Accepted is a string of digits with an optional plus sign, whose value is above zero and fits
  // 32 bits: 4294967296 is 2^32, one too many. A JSON number is refused even when its value is
  // right, since FFprobe writes rates as strings.
  for (const Case& c : {Case{"48000", 48000}, Case{"+48000", 48000}, Case{"0", std::nullopt},
                        Case{"48000.0", std::nullopt}, Case{"-48000", std::nullopt}, Case{"4294967296", std::nullopt},
                        Case{"+", std::nullopt}, Case{" 48000", std::nullopt}, Case{48000, std::nullopt}}) {
    // The video stream comes first and has no rate. It must be passed over rather than refused, so
    // the result holds the audio stream's rate alone.
    Json answer = {{"streams", Json::array({{{"codec_type", "video"}}, {{"codec_type", "audio"}, {"sample_rate", c.rate}}})}};
    auto r = audio_rates(answer, "absent");
    if (c.want) {
      ASSERT_TRUE(r.ok()) << c.rate.dump();
      EXPECT_EQ(*r, std::vector<uint32_t>{*c.want});
    } else {
      ASSERT_FALSE(r.ok()) << c.rate.dump();
      EXPECT_EQ(r.error().message, kRateUnavailable);
    }
  }
  // An answer whose streams are not a list gets the caller's own message; an empty list, below, is
  // a valid answer with no rates.
  EXPECT_EQ(audio_rates(Json{{"streams", 3}}, "absent").error().message, "absent");
  EXPECT_TRUE(audio_rates(Json{{"streams", Json::array()}}, "absent")->empty());
}

TEST(FfmpegProbe, LocalFilesOfTheProject) {
  const auto video_only = make("video.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "1"});
  auto v = probe_local(tool("ffprobe"), video_only);
  ASSERT_TRUE(v.ok()) << v.error().message;
  // A file without sound is not an error here, it just has no rates.
  EXPECT_TRUE(v->rates.empty());

  // Two audio streams with different rates, so that a swapped order would show.
  const auto two = make("two.mka", {"-f", "lavfi", "-i", "sine=f=440:r=48000", "-f", "lavfi", "-i",
                                    "sine=f=220:r=44100", "-t", "1", "-map", "0", "-map", "1"});
  auto t = probe_local(tool("ffprobe"), two);
  ASSERT_TRUE(t.ok()) << t.error().message;
  EXPECT_EQ(t->rates, (std::vector<uint32_t>{48000, 44100}));
  // The decoder places a seek by how the stream is stored.
  ASSERT_EQ(t->formats.size(), 2u);
  // The container is FFprobe's format name, which lists both names of this family in one text.
  EXPECT_EQ(t->formats[1].container, "matroska,webm");
  EXPECT_FALSE(t->formats[1].codec.empty());
  EXPECT_TRUE(std::isfinite(t->formats[1].start));

  // FFmpeg's MPEG-TS output does not begin at time zero, so the probe has to report the start it
  // finds; here about 1.4 s.
  const auto ts = make("late.ts", {"-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "1", "-c:a", "mp2"});
  auto l = probe_local(tool("ffprobe"), ts);
  ASSERT_TRUE(l.ok()) << l.error().message;
  EXPECT_NEAR(l->start, 1.4, 0.05);

  const fs::path junk = temp_dir() / "junk.wav";
  std::ofstream(junk) << "not a medium";
  // FFprobe ran and rejected the file, which gives the project's own message. A program that could
  // not be started, below, gives the system's error text instead.
  EXPECT_EQ(probe_local(tool("ffprobe"), junk).error(),
            (audio::AudioError{AudioErrorCode::DecodeFailed, kProjectTrackUnreadable}));
  EXPECT_EQ(probe_local("/nonexistent/ffprobe", junk).error().message, "No such file or directory (os error 2)");
}

TEST(FfmpegProbe, SingleFileMedia) {
  // The rate is kept as the exact fraction, about 29.97, and must not be rounded to 30. The sound
  // is at 44100 Hz so that the file's rate can be told from a fixed 48000.
  const auto ntsc = make("ntsc.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30000/1001", "-f", "lavfi",
                                      "-i", "sine=f=440:r=44100", "-t", "1"});
  auto m = media(ntsc, tool("ffprobe"));
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_DOUBLE_EQ(m->fps, 30000.0 / 1001.0);
  ASSERT_EQ(m->sources.size(), 1u);
  EXPECT_EQ(m->sources[0].media_rate, 44100u);
  EXPECT_TRUE(m->sources[0].preserve_pitch);
  EXPECT_EQ(m->sources[0].format.codec, "aac");
  EXPECT_NE(m->sources[0].format.container.find("mp4"), std::string::npos);
  EXPECT_GT(m->duration, 0.9);

  const auto video_only = make("video.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "1"});
  auto v = media(video_only, tool("ffprobe"));
  ASSERT_TRUE(v.ok()) << v.error().message;
  // Without an audio stream the probe still succeeds, with no source to play.
  EXPECT_TRUE(v->sources.empty());

  const auto sound = make("sound.wav", {"-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "1"});
  auto s = media(sound, tool("ffprobe"));
  ASSERT_TRUE(s.ok()) << s.error().message;
  // Sound alone has no frame rate, so the grid falls back to 25.
  EXPECT_EQ(s->fps, 25);

  // Five 25 i/s parts joined with the concat demuxer average just off 25; the grid stays 25.
  std::ofstream list(temp_dir() / "parts.txt");
  for (int i = 0; i < 5; ++i) {
    // The sound of each part lasts 4.005 s against 4 s of picture, so each join pushes the next
    // picture a little later. By these lengths, 500 frames spread over 4 * 4.005 + 4 = 20.02 s
    // average about 24.98 i/s.
    const auto part = make("part" + std::to_string(i) + ".mp4",
                           {"-f", "lavfi", "-i", "testsrc=duration=4:size=64x48:rate=25", "-f", "lavfi", "-i",
                            "sine=f=440:r=48000:duration=4.005", "-c:v", "libx264", "-preset", "ultrafast"});
    list << "file '" << part.string() << "'\n";
  }
  // The stream buffers its text, so it is closed before FFmpeg reads the list.
  list.close();
  // Copying the streams keeps the uneven timestamps that the check is about. The "-safe 0" option
  // is needed because the list holds absolute paths.
  const auto joined = make("joined.mp4", {"-f", "concat", "-safe", "0", "-i", (temp_dir() / "parts.txt").string(), "-c", "copy"});
  auto j = media(joined, tool("ffprobe"));
  ASSERT_TRUE(j.ok()) << j.error().message;
  EXPECT_EQ(j->fps, 25);

  const fs::path junk = temp_dir() / "junk.mp4";
  std::ofstream(junk) << "not a medium";
  EXPECT_EQ(media(junk, tool("ffprobe")).error().message, kLocalMediaUnreadable);
}

// A stalled FFprobe is killed at the bound and answers the probe's failed-run message.
TEST(FfmpegProbe, AHangingProbeIsKilledAtItsBound) {
  const fs::path fake = temp_dir() / "hanging-ffprobe";
  // With exec the sleep takes the place of the shell, so the process that gets killed is the one
  // that hangs, and no child is left holding the output pipes. The temporary stream closes at the
  // end of the statement; a file still open for writing could not be executed.
  std::ofstream(fake) << "#!/bin/sh\nexec sleep 30\n";
  ::chmod(fake.c_str(), 0755);
  // Both bounds are short, so whichever one a probe applies ends the run soon.
  const ProbeBounds bounds{300ms, 300ms};
  const auto t0 = std::chrono::steady_clock::now();
  // The three probes run the same stalled program, and each must answer with the message of its
  // own kind of medium.
  EXPECT_EQ(probe_local(fake.string(), "/tmp/x.wav", bounds).error().message, kProjectTrackUnreadable);
  EXPECT_EQ(media("/tmp/x.wav", fake.string(), bounds).error().message, kLocalMediaUnreadable);
  EXPECT_EQ(probe_cloud(fake.string(), audio::MediaInput::local("/tmp/x.wav"), bounds).error().message,
            kCloudTrackUnavailable);
  // Far below the 30 s of a single sleep, so it fails if even one run is waited out, while leaving
  // slow machines room.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

}  // namespace
}  // namespace vm::native_audio_playback
