// A project player end to end on the ALSA output: three tones registered through the commands,
// placed at 1, 3 and 5 s, played into a file PCM of the test's own ALSA configuration; each tone
// must be found in the capture inside its placement only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engines/ffmpeg/setup.hpp"
#include "audio_bridge/state.hpp"
#include "audio_bridge/player_commands.hpp"
#include "audio_bridge/project_commands.hpp"
#include "support.hpp"
#include "velmaris/base/child_process.hpp"

namespace vm::native_audio_playback {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using native_audio::testing::call;

// Falls back to the bare name, so a missing tool shows up when it is run.
std::string tool(const char* n) { return find_on_path(n).value_or(n); }

// Reads the raw capture as native 32-bit floats, left and right interleaved. Leftover bytes that
// do not fill a float are dropped, and a file that cannot be opened gives an empty vector.
std::vector<float> read_floats(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// Goertzel power of `freq` over the left channel of frames [from, from + n).
double power(const std::vector<float>& s, size_t from, size_t n, double freq, double rate) {
  // The recurrence needs one multiplication by k per sample and keeps only the last two results, a
  // and b.
  const double k = 2 * std::cos(2 * M_PI * freq / rate);
  double a = 0, b = 0;
  for (size_t i = from; i < from + n && 2 * i < s.size(); ++i) {
    const double c = s[2 * i] + k * a - b;
    b = a;
    a = c;
  }
  // Dividing by n squared makes the result independent of the window length: a sine of amplitude A
  // that fits whole cycles gives A * A / 4, so 0.1 gives 0.0025. The full n is used even if the
  // samples run out, so a short capture reads as weaker.
  return (a * a + b * b - k * a * b) / (static_cast<double>(n) * n);
}

TEST(AlsaBridge, ThreeTonesEachOnlyInsideItsPlacement) {
  // mkdtemp writes the chosen name into this array, so it cannot be a string literal pointer.
  char tmpl[] = "/tmp/velmaris-bridge-alsa-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path capture = dir / "capture.raw";
  {
    // The inner block closes the stream, so the configuration is complete on disk before ALSA
    // reads it.
    std::ofstream conf(dir / "asound.conf");
    // The first line includes the system configuration, since ALSA_CONFIG_PATH replaces the
    // default one. The file PCM copies what it is given into the capture and passes it on to
    // "null", so no sound card is needed.
    conf << "</usr/share/alsa/alsa.conf>\n"
         << "pcm.velmaris_bridge_file {\n  type file\n  slave.pcm \"null\"\n  file \"" << capture.string()
         << "\"\n  format \"raw\"\n}\n";
  }
  // Must be set before ALSA first loads its configuration in this process.
  setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);

  host::AppContext app{2, 4};
  auto state = std::make_shared<native_audio::NativeAudioState>(
      [] { return native_audio::testing::fake_engine(std::make_shared<native_audio::testing::ControllerLog>()); });
  app.states().manage(state);
  auto ffmpeg = std::make_shared<FfmpegState>();
  ffmpeg->store(FfmpegPaths{tool("ffmpeg"), tool("ffprobe"), "7.1", FfmpegSource::System, false});
  app.states().manage(ffmpeg);
  register_player_commands(app.commands());
  register_project_commands(app.commands());

  const double freqs[] = {440, 660, 990};
  std::vector<std::string> files;
  for (double f : freqs) {
    const fs::path out = dir / ("tone" + std::to_string(static_cast<int>(f)) + ".wav");
    SpawnOptions o;
    // One second at 48000 Hz matches the plan's rate and its frameCount of 48000.
    o.argv = {tool("ffmpeg"), "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "sine=f=" + std::to_string(f) + ":r=48000", "-t", "1", out.string()};
    ASSERT_TRUE(run_with_timeout(o, 30s).status->success());
    files.push_back(out.string());
  }
  const Json selection = {{"host", "alsa"},
                          {"deviceKey", "alsa:velmaris_bridge_file"},
                          {"channels", {0, 1}},
                          {"sampleRate", 48000},
                          {"buffer", {{"kind", "fixed"}, {"frames", 480}}}};
  auto opened = call(app, "audio_project_open",
                     Json{{"projectId", "p"}, {"duration", 7.0}, {"fps", 25.0}, {"selection", selection}});
  ASSERT_TRUE(opened.ok) << opened.value.dump();
  const std::string id = opened.value["id"];
  // The reply maps each path to a media key, which the plan then uses in place of the path.
  auto keys = call(app, "audio_project_register", Json{{"id", id}, {"paths", files}});
  ASSERT_TRUE(keys.ok) << keys.value.dump();

  Json sources = Json::array();
  // Start frames are 48000, 144000 and 240000, that is 1, 3 and 5 s, which leaves a second of
  // silence between tones.
  for (int i = 0; i < 3; ++i)
    sources.push_back({{"id", "s" + std::to_string(i)}, {"mediaKey", keys.value[files[i]]}, {"audioIndex", 0},
                       {"startFrame", 48000 * (1 + 2 * i)}, {"sourceStartFrame", 0}, {"frameCount", 48000},
                       {"gain", 1.0}, {"pan", 0.0}, {"preservePitch", false}, {"envelope", nullptr}});
  const Json plan = {{"generation", 1}, {"projectId", "p"}, {"sampleRate", 48000}, {"speed", 1.0},
                     {"durationFrames", 48000 * 7}, {"masterGain", 1.0}, {"muted", false}, {"sources", sources}};
  auto mixed = call(app, "audio_project_mix", Json{{"id", id}, {"plan", plan}});
  ASSERT_TRUE(mixed.ok) << mixed.value.dump();
  auto played = call(app, "audio_playback_command", Json{{"id", id}, {"command", {{"kind", "play"}}}});
  ASSERT_TRUE(played.ok) << played.value.dump();
  // No video side exists here, so the test reports readiness itself, with the generation returned
  // by "play".
  call(app, "audio_playback_command",
       Json{{"id", id}, {"command", {{"kind", "videoReady"}, {"generation", played.value}, {"ready", true}}}});
  // 80 polls 100 ms apart allow about 8 s for the 7 s project.
  for (int i = 0; i < 80; ++i) {  // polls keep the player alive
    auto snap = call(app, "audio_playback_snapshot", Json{{"id", id}});
    ASSERT_TRUE(snap.ok) << snap.value.dump();
    if (snap.value["phase"] == "ended") break;
    std::this_thread::sleep_for(100ms);
  }
  // The player is closed before the capture is read, so that it is no longer being written.
  ASSERT_TRUE(call(app, "audio_playback_close", Json{{"id", id}}).ok);

  const auto s = read_floats(capture);
  // Positions are measured from the first audible sample, so any extra silence written before
  // playback starts does not matter.
  size_t first = 0;
  while (2 * first < s.size() && std::fabs(s[2 * first]) < 1e-4f) ++first;
  ASSERT_LT(2 * first, s.size()) << "nothing was played";
  // `first` is the onset of the tone placed at 1 s; the others follow at 2 s and 4 s after it.
  for (int tone = 0; tone < 3; ++tone)
    for (int slot = 0; slot < 3; ++slot) {
      // Placements begin 96000 frames (2 s) apart. Skipping 4800 frames and reading 38400 covers
      // 0.1 s to 0.9 s of each tone, clear of its start and end.
      const size_t from = first + static_cast<size_t>(slot) * 96000 + 4800;  // skip the edges
      // 38400 frames at 48000 Hz give steps of 1.25 Hz, and 440, 660 and 990 Hz are exactly 352,
      // 528 and 792 steps. Each tone fits whole cycles, so it does not leak into the measurement
      // of another. Changing the window or the tones must keep this. The limits below correspond
      // to amplitudes of about 0.028 and 0.002.
      const double p = power(s, from, 38400, freqs[tone], 48000);
      if (tone == slot)
        EXPECT_GT(p, 2e-4) << "tone " << freqs[tone] << " missing from its placement";
      else
        EXPECT_LT(p, 1e-6) << "tone " << freqs[tone] << " heard in the placement of " << freqs[slot];
    }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vm::native_audio_playback
