// Opening a single-file player on real FFprobe and a session over a silent fake output.
#include <gtest/gtest.h>

#include <filesystem>

#include "engines/ffmpeg/setup.hpp"
#include "audio_bridge/state.hpp"
#include "audio_bridge/player_commands.hpp"
#include "support.hpp"
#include "velmaris/base/child_process.hpp"

namespace vm::native_audio_playback {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::AudioErrorCode;
using native_audio::testing::call;

// Opens players through the real command with real FFprobe runs. Only the engine and the session's
// output are fakes, so the path checks, the probing and the slot are the code under test.
struct FfmpegOpen : ::testing::Test {
  host::AppContext app{2, 4};
  std::shared_ptr<native_audio::NativeAudioState> state;
  std::shared_ptr<native_audio::testing::ControllerLog> log = std::make_shared<native_audio::testing::ControllerLog>();
  fs::path dir = fs::temp_directory_path() / ("velmaris-open-test-" + std::to_string(::getpid()));
  fs::path file = dir / "tone.wav";

  void SetUp() override {
    state = std::make_shared<native_audio::NativeAudioState>([this] { return native_audio::testing::fake_engine(log); });
    // Set before the first open, so that the session is built over the silent output and not over
    // a sound card.
    state->session_driver = [] { return native_audio::testing::silent_driver(); };
    app.states().manage(state);
    auto ffmpeg = std::make_shared<FfmpegState>();
    ffmpeg->store(FfmpegPaths{find_on_path("ffmpeg").value_or("ffmpeg"), find_on_path("ffprobe").value_or("ffprobe"),
                              "7.1", FfmpegSource::System, false});
    app.states().manage(ffmpeg);
    register_player_commands(app.commands());
    fs::create_directories(dir);
    SpawnOptions o;
    o.argv = {find_on_path("ffmpeg").value_or("ffmpeg"), "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "sine=f=440:r=48000", "-t", "2", file.string()};
    // Two seconds of sound, which the test below finds again as a duration above 1.9 s.
    ASSERT_TRUE(run_with_timeout(o, 30s).status->success());
  }
  // Removes the links made by a test too; SetUp builds the folder again for the next one.
  void TearDown() override { fs::remove_all(dir); }
  // Returns the value alone, for an opened player and for a refusal alike. A test tells them apart
  // by comparing with an error's JSON or by looking for "id".
  Json open(const std::string& path) {
    auto a = call(app, "audio_playback_open",
                  Json{{"path", path}, {"selection", {{"host", "alsa"}, {"channels", {0, 1}}, {"buffer", {{"kind", "default"}}}}}});
    return a.value;
  }
};

TEST_F(FfmpegOpen, PathRulesAndTheSlot) {
  const Json missing = audio::to_json(audio::AudioError{AudioErrorCode::DecodeFailed, "Fichier local introuvable."});
  // The file exists in the test folder, but a relative path is refused whatever it might point to.
  // A folder and a missing file get the same answer.
  EXPECT_EQ(open("tone.wav"), missing);
  EXPECT_EQ(open(dir.string()), missing);
  EXPECT_EQ(open((dir / "none.wav").string()), missing);

  // The path goes through a "." and a symbolic link, while the answer must name the real file
  // behind both.
  fs::create_symlink(file, dir / "link.wav");
  Json opened = open((dir / "." / "link.wav").string());
  ASSERT_TRUE(opened.contains("id")) << opened.dump();
  EXPECT_EQ(opened["path"], fs::canonical(file).string());
  // In the text of a UUID the version digit follows 8 + 1 + 4 + 1 = 14 characters; a 7 there means
  // a version 7 id.
  EXPECT_EQ(opened["id"].get<std::string>()[14], '7');
  EXPECT_EQ(opened["snapshot"]["duration"].get<double>() > 1.9, true);

  // A second open while the first is polled answers deviceBusy; the first stays.
  EXPECT_EQ(open(file.string()),
            audio::to_json(audio::AudioError{AudioErrorCode::DeviceBusy, "Un lecteur audio est déjà ouvert."}));
  const std::string id = opened["id"];
  // The first player's id still answers, so the refused open neither replaced nor closed it.
  EXPECT_TRUE(call(app, "audio_playback_snapshot", Json{{"id", id}}).ok);
  EXPECT_EQ(call(app, "audio_playback_close", Json{{"id", id}}).value, Json(nullptr));
  // Closing empties the slot, which is what allows the next open.
  EXPECT_FALSE(state->player_slot->lock()->has_value());
}

}  // namespace
}  // namespace vm::native_audio_playback
