// Project players: registration of local media on real FFprobe, mix plans bound to them, and the
// project commands' refusals; sessions run over a silent fake output.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "engines/ffmpeg/setup.hpp"
#include "audio_bridge/state.hpp"
#include "audio_bridge/media_probe.hpp"
#include "audio_bridge/player_commands.hpp"
#include "audio_bridge/project_commands.hpp"
#include "support.hpp"
#include "velmaris/base/child_process.hpp"

namespace vm::native_audio_playback {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::AudioError;
using audio::AudioErrorCode;
using native_audio::testing::call;

// Exercises project players end to end: open gives an id, register probes files and gives back a
// media key for each path, and mix accepts a plan whose sources name those keys. The media are
// short tones made by the real ffmpeg and read by the real ffprobe, while the engine and the
// session driver are fakes, so no sound device is involved. One test calls register_local directly
// to count its probes. Most refusals carry the DecodeFailed code, so err takes it as its default.
Json err(const std::string& m, AudioErrorCode c = AudioErrorCode::DecodeFailed) {
  return audio::to_json(AudioError{c, m});
}
Json selection() { return Json{{"host", "alsa"}, {"channels", {0, 1}}, {"buffer", {{"kind", "default"}}}}; }
// Falls back to the bare name when the tool is not on the path, so a missing tool shows up when it
// is run, not here.
std::string tool(const char* n) { return find_on_path(n).value_or(n); }

struct FfmpegProject : ::testing::Test {
  host::AppContext app{2, 4};
  std::shared_ptr<native_audio::NativeAudioState> state;
  // The process id keeps test processes that run at the same time out of each other's files, which
  // TearDown deletes.
  fs::path dir = fs::temp_directory_path() / ("velmaris-project-test-" + std::to_string(::getpid()));

  void SetUp() override {
    state = std::make_shared<native_audio::NativeAudioState>(
        [] { return native_audio::testing::fake_engine(std::make_shared<native_audio::testing::ControllerLog>()); });
    state->session_driver = [] { return native_audio::testing::silent_driver(); };
    app.states().manage(state);
    auto ffmpeg = std::make_shared<FfmpegState>();
    ffmpeg->store(FfmpegPaths{tool("ffmpeg"), tool("ffprobe"), "7.1", FfmpegSource::System, false});
    app.states().manage(ffmpeg);
    register_player_commands(app.commands());
    register_project_commands(app.commands());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Makes one second of sine at 48 kHz, which is 48000 frames with a single audio stream; the mix
  // plan below relies on both facts.
  fs::path tone(const std::string& name) {
    const fs::path out = dir / name;
    SpawnOptions o;
    o.argv = {tool("ffmpeg"), "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:r=48000",
              "-t", "1", out.string()};
    EXPECT_TRUE(run_with_timeout(o, 30s).status->success());
    return out;
  }
  // Returns the answer's value whether the call succeeded or not: an object with an id, or a
  // serialised error for the caller to compare.
  Json open(double duration, double fps, const std::string& project = "proj") {
    return call(app, "audio_project_open",
                Json{{"projectId", project}, {"duration", duration}, {"fps", fps}, {"selection", selection()}})
        .value;
  }
};

TEST_F(FfmpegProject, OpenRegisterMix) {
  for (auto [d, f] : {std::pair{0.0, 25.0}, {-1.0, 25.0}, {10.0, 0.0}}) EXPECT_EQ(open(d, f), err(kInvalidProject));
  Json opened = open(10, 25);
  ASSERT_TRUE(opened.contains("id")) << opened.dump();
  EXPECT_EQ(opened["path"], "");
  const std::string id = opened["id"];
  // The refusal has to come before the current player is replaced, or the snapshot on the next
  // line would find it gone.
  EXPECT_EQ(open(0, 25), err(kInvalidProject));  // the open player stays
  EXPECT_TRUE(call(app, "audio_playback_snapshot", Json{{"id", id}}).ok);

  const fs::path a = tone("a.wav");
  // 256 paths is the largest accepted batch. It holds only two spellings of one file, so the
  // answer has two entries, one per spelling, and both carry the same key.
  std::vector<std::string> many(256, a.string());
  many[1] = (dir / "." / "a.wav").string();
  auto keys = call(app, "audio_project_register", Json{{"id", id}, {"paths", many}});
  ASSERT_TRUE(keys.ok) << keys.value.dump();
  ASSERT_EQ(keys.value.size(), 2u);
  EXPECT_EQ(keys.value[a.string()], keys.value[many[1]]);
  // The 257th path goes over the limit. Using an id that does not exist shows the order of the
  // checks: the count is refused first, and the missing project only once the batch is small
  // enough.
  many.push_back(a.string());
  EXPECT_EQ(call(app, "audio_project_register", Json{{"id", "nobody"}, {"paths", many}}).value, err(kTooManyMedia));
  EXPECT_EQ(call(app, "audio_project_register", Json{{"id", "nobody"}, {"paths", {a.string()}}}).value,
            err(kProjectClosed));

  const std::string key = keys.value[a.string()];
  // The source plays the whole tone from the first second: 48000 frames starting at frame 48000.
  // The plan's 480000 frames are 10 s at 48 kHz, the duration the project was opened with.
  Json source = {{"id", "s1"},         {"mediaKey", key}, {"audioIndex", 0}, {"startFrame", 48000},
                 {"sourceStartFrame", 0}, {"frameCount", 48000}, {"gain", 1.0}, {"pan", 0.0},
                 {"preservePitch", true}, {"envelope", nullptr}};
  Json plan = {{"generation", 1}, {"projectId", "proj"}, {"sampleRate", 48000}, {"speed", 1.0},
               {"durationFrames", 480000}, {"masterGain", 1.0}, {"muted", false}, {"sources", {source}}};
  auto mixed = call(app, "audio_project_mix", Json{{"id", id}, {"plan", plan}});
  ASSERT_TRUE(mixed.ok) << mixed.value.dump();
  EXPECT_TRUE(mixed.value.is_number_unsigned());

  plan["sources"][0]["audioIndex"] = 1;
  EXPECT_EQ(call(app, "audio_project_mix", Json{{"id", id}, {"plan", plan}}).value, err("Piste audio introuvable."));
  plan["sources"][0]["audioIndex"] = 0;
  // A well-formed key that no registration gave out.
  plan["sources"][0]["mediaKey"] = "00000000-0000-4000-8000-000000000000";
  EXPECT_EQ(call(app, "audio_project_mix", Json{{"id", id}, {"plan", plan}}).value, err("Média non préparé."));
  // The plan still holds the unknown key, so this answer shows that the player's id is checked
  // before the plan's media.
  EXPECT_EQ(call(app, "audio_project_mix", Json{{"id", "other"}, {"plan", plan}}).value, err(kPlayerClosed));
  EXPECT_TRUE(call(app, "audio_playback_close", Json{{"id", id}}).ok);
}

TEST_F(FfmpegProject, ASingleFilePlayerIsNoProject) {
  const fs::path a = tone("b.wav");
  Json opened = call(app, "audio_playback_open", Json{{"path", a.string()}, {"selection", selection()}}).value;
  ASSERT_TRUE(opened.contains("id")) << opened.dump();
  const std::string id = opened["id"];
  // The two commands word the same situation differently: register answers that the project is
  // closed, envelope that the player is not a project.
  EXPECT_EQ(call(app, "audio_project_register", Json{{"id", id}, {"paths", {a.string()}}}).value, err(kProjectClosed));
  EXPECT_EQ(call(app, "audio_project_envelope",
                 Json{{"id", id}, {"update", {{"projectId", "p"}, {"sourceId", "s"}, {"envelope", nullptr}}}})
                .value,
            err(kNotAProject));
}

TEST_F(FfmpegProject, AFailingSecondFileKeepsTheFirstAndARetryProbesOnlyTheRest) {
  const fs::path good = tone("good.wav");
  const fs::path bad = dir / "bad.wav";
  std::ofstream(bad) << "not a medium";
  Project project("proj", 10, 25);
  audio::MediaInfoCache cache;
  // Atomic, so the count holds whichever thread the probe is called on.
  std::atomic<int> runs{0};
  auto probe = [&](const fs::path& p) {
    ++runs;
    return probe_local(tool("ffprobe"), p);
  };
  // Both files are probed, hence two runs, and the readable one stays in prepared although the
  // call as a whole fails.
  auto first = register_local(project, cache, {good.string(), bad.string()}, probe);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message, kProjectTrackUnreadable);
  EXPECT_EQ(project.prepared.size(), 1u);
  EXPECT_EQ(runs.load(), 2);
  SpawnOptions o;
  // Replaces the unreadable file at the same path, this time at 44100 Hz, so its rate cannot be
  // mistaken for the 48000 Hz of the good one.
  o.argv = {tool("ffmpeg"), "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=r=44100", "-t", "1",
            bad.string()};
  ASSERT_TRUE(run_with_timeout(o, 30s).status->success());
  auto again = register_local(project, cache, {good.string(), bad.string()}, probe);
  ASSERT_TRUE(again.ok()) << again.error().message;
  // Two runs before plus one now: the good file is not probed again, and the earlier failure is
  // not remembered against the bad path.
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(project.prepared.size(), 2u);
  auto bound = lookup(project, again->at(bad.string()), 0);
  EXPECT_EQ(bound->media_rate, 44100u);
  EXPECT_EQ(bound->format.container, "wav");
  EXPECT_EQ(bound->format.codec, "pcm_s16le");
}

}  // namespace
}  // namespace vm::native_audio_playback
