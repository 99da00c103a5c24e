// The by-id player commands over a session double in the slot.
#include <gtest/gtest.h>

#include "audio_bridge/state.hpp"
#include "audio_bridge/player_commands.hpp"
#include "support.hpp"

namespace vm::native_audio_playback {
namespace {

using audio::AudioError;
using audio::AudioErrorCode;
using native_audio::testing::call;
using native_audio::testing::FakeSession;
using native_audio::testing::LogCapture;

// Drives the by-id player commands through the command table and checks their JSON answers, with a
// session double planted straight in the state's player slot so that no player has to be opened
// first. A command finds the player in that slot and acts on its session; the tests then look at
// the session's flags, the slot or the captured log lines. Refusals are compared as serialised
// AudioError values, which err builds.
Json err(AudioErrorCode code, const std::string& m) { return audio::to_json(AudioError{code, m}); }

struct Players : ::testing::Test {
  bool start_fails = false;
  host::AppContext app{2, 4};
  std::shared_ptr<native_audio::NativeAudioState> state;
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
  LogCapture logs{kLogTarget};

  void SetUp() override {
    // The factory reads start_fails when it runs, not when it is built, so a test can still set
    // the flag after SetUp as long as no command has started the engine.
    state = std::make_shared<native_audio::NativeAudioState>([this]() -> audio::Result<audio::AudioEngine> {
      if (start_fails) return AudioError{AudioErrorCode::BackendFailed, "no thread"};
      return native_audio::testing::fake_engine(std::make_shared<native_audio::testing::ControllerLog>());
    });
    app.states().manage(state);
    register_player_commands(app.commands());
    // The label "main" matters as much as the id: release finds its player by the caller's label,
    // the other commands by "p1".
    state->player_slot->lock()->emplace(Probe{"p1", "main", session});
  }
};

TEST_F(Players, CommandSnapshotCloseByIdOnly) {
  const Json play = Json{{"id", "p1"}, {"command", {{"kind", "play"}}}};
  auto accepted = call(app, "audio_playback_command", play);
  ASSERT_TRUE(accepted.ok) << accepted.value.dump();
  EXPECT_EQ(accepted.value, 1);
  const Json closed = err(AudioErrorCode::DecodeFailed, kPlayerClosed);
  EXPECT_EQ(call(app, "audio_playback_command", Json{{"id", "p2"}, {"command", {{"kind", "play"}}}}).value, closed);
  EXPECT_EQ(call(app, "audio_playback_snapshot", Json{{"id", "p2"}}).value, closed);
  EXPECT_TRUE(call(app, "audio_playback_snapshot", Json{{"id", "p1"}}).value.is_object());
  // Closing an unknown id answers null just as a real close does, so only the session's flag shows
  // that p1 was left alone.
  EXPECT_EQ(call(app, "audio_playback_close", Json{{"id", "p2"}}).value, Json(nullptr));
  EXPECT_FALSE(session->shut);
  EXPECT_EQ(call(app, "audio_playback_close", Json{{"id", "p1"}}).value, Json(nullptr));
  EXPECT_TRUE(session->shut);
  EXPECT_EQ(call(app, "audio_playback_snapshot", Json{{"id", "p1"}}).value, closed);
}

TEST_F(Players, SnapshotWatchesThePollGapAndReportsTheStopOnce) {
  // Both clocks jump by the same 12 s, hence the two equal figures in the log line. Two snapshots
  // must yield one gap line and one stop line, not a pair for each poll.
  session->mono = std::chrono::seconds(12);
  session->wall = std::chrono::seconds(12);
  session->has_failed = true;
  session->error = AudioError{AudioErrorCode::DecodeFailed, "Lecture impossible."};
  ASSERT_TRUE(call(app, "audio_playback_snapshot", Json{{"id", "p1"}}).ok);
  ASSERT_TRUE(call(app, "audio_playback_snapshot", Json{{"id", "p1"}}).ok);
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{
                "[native-audio] lecteur p1 : aucun poll pendant 12.0 s (horloge système : 12.0 s), lecture mise en pause",
                "[native-audio] lecteur p1 arrêté sur une erreur (decodeFailed) : Lecture impossible."}));
}

TEST_F(Players, ReleaseByLabelAndAPoisonedSlot) {
  EXPECT_EQ(call(app, "audio_playback_release", Json::object()).value, Json(nullptr));  // the caller is "main"
  EXPECT_TRUE(session->shut);
  EXPECT_FALSE(state->player_slot->lock()->has_value());
  // An exception thrown inside with() poisons the slot, and from then on even release is refused.
  EXPECT_THROW(state->player_slot->with([](auto&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
  const Json unavailable = err(AudioErrorCode::DecodeFailed, native_audio::kPlayerUnavailable);
  EXPECT_EQ(call(app, "audio_playback_snapshot", Json{{"id", "p1"}}).value, unavailable);
  EXPECT_EQ(call(app, "audio_playback_release", Json::object()).value, unavailable);
}

TEST_F(Players, AfterAFailedEngineStartOnlyReleaseWorks) {
  start_fails = true;
  const Json stored = err(AudioErrorCode::BackendFailed, "no thread");
  // The stored start error wins although p1 sits in the slot; release does not depend on the
  // engine and still shuts the session.
  EXPECT_EQ(call(app, "audio_playback_snapshot", Json{{"id", "p1"}}).value, stored);
  EXPECT_EQ(call(app, "audio_playback_close", Json{{"id", "p1"}}).value, stored);
  EXPECT_EQ(call(app, "audio_playback_release", Json::object()).value, Json(nullptr));
  EXPECT_TRUE(session->shut);
}

}  // namespace
}  // namespace vm::native_audio_playback
