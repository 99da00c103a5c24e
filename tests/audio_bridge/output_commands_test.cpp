// The engine facade and the output commands, over a controller that records what it was asked.
#include <gtest/gtest.h>

#include <thread>

#include "audio_bridge/output_commands.hpp"
#include "support.hpp"

namespace vm::native_audio {
namespace {

using namespace std::chrono_literals;
using audio::AudioErrorCode;
using testing::call;

Json selection() { return Json{{"host", "alsa"}, {"channels", {0, 1}}, {"buffer", {{"kind", "default"}}}}; }

Json error_json(AudioErrorCode code, const std::string& message) {
  return audio::to_json(audio::AudioError{code, message});
}

// The commands run against a fake engine that writes to `log`, and `starts` counts how often that
// engine was built. Together they show whether a refusal came before the engine started, before
// its controller was asked, or from the controller.
struct Bridge : ::testing::Test {
  std::shared_ptr<testing::ControllerLog> log = std::make_shared<testing::ControllerLog>();
  std::atomic<int> starts{0};
  host::AppContext app{2, 4};
  std::shared_ptr<NativeAudioState> state;

  void SetUp() override {
    state = std::make_shared<NativeAudioState>([this] {
      ++starts;
      return testing::fake_engine(log);
    });
    app.states().manage(state);
    register_output_commands(app.commands());
  }
  // Fills the slot directly, without an open command. The test keeps its own handle on the session
  // and can read what the player was asked.
  void put_player(std::shared_ptr<testing::FakeSession> s) {
    auto held = state->player_slot->lock();
    held->emplace(native_audio_playback::Probe{"p1", "main", std::move(s)});
  }
};

// Runs once with an engine that starts and once with one that fails; in both the factory may run
// only once.
TEST(EngineCell, OneStartUnderConcurrentCallsAndAFailureAnsweredToAll) {
  for (bool fails : {false, true}) {
    std::atomic<int> starts{0};
    NativeAudioState state([&]() -> audio::Result<audio::AudioEngine> {
      ++starts;
      // Keeps the first start under way long enough for the other threads to arrive in the middle
      // of it.
      std::this_thread::sleep_for(50ms);
      if (fails) return audio::AudioError{AudioErrorCode::BackendFailed, "Resource temporarily unavailable"};
      return testing::fake_engine(std::make_shared<testing::ControllerLog>());
    });
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i)
      callers.emplace_back([&] {
        auto e = state.engine();
        if (!e) {
          EXPECT_EQ(e.error().message, "Resource temporarily unavailable");
          ++failures;
        }
      });
    for (auto& t : callers) t.join();
    // A ninth call after the threads are done gets the same outcome, and the count below stays at
    // 1: a failed start is remembered too, not tried again.
    EXPECT_FALSE(state.engine().ok() != !fails);
    EXPECT_EQ(starts.load(), 1);
    EXPECT_EQ(failures.load(), fails ? 8 : 0);
  }
}

TEST_F(Bridge, ReserveBoundsAndStaleConfigure) {
  struct Case {
    uint64_t generation;
    bool ok;
    const char* message;
  };
  // The cases share one engine, so their order matters: 5 is accepted, accepted again, and then
  // makes 4 too old. 9007199254740992 is 2^53, the first value refused at the top; 2^53 - 1 is
  // accepted further down.
  for (const Case& c : {Case{0, false, audio::kInvalidGeneration},
                        Case{9'007'199'254'740'992ull, false, audio::kInvalidGeneration},
                        Case{5, true, nullptr}, Case{5, true, nullptr}, Case{4, false, audio::kChoiceReplaced}}) {
    auto a = call(app, "audio_reserve_output", Json{{"generation", c.generation}});
    EXPECT_EQ(a.ok, c.ok) << c.generation;
    if (c.message) {
      EXPECT_EQ(a.value, error_json(AudioErrorCode::StaleGeneration, c.message));
    }
  }
  auto stale = call(app, "audio_configure_output", Json{{"selection", selection()}, {"generation", 4}});
  EXPECT_EQ(stale.value, error_json(AudioErrorCode::StaleGeneration, audio::kChoiceReplaced));
  EXPECT_EQ(call(app, "audio_close_probe", Json{{"generation", 4}}).value,
            error_json(AudioErrorCode::StaleGeneration, audio::kChoiceReplaced));
  // Generation 5 is the one reserved above, and configuring with the reserved number is accepted.
  auto same = call(app, "audio_configure_output", Json{{"selection", selection()}, {"generation", 5}});
  EXPECT_TRUE(same.ok) << same.value.dump();
  EXPECT_TRUE(call(app, "audio_reserve_output", Json{{"generation", 9'007'199'254'740'991ull}}).ok);
  // Only the accepted configure reached the controller; the outdated ones were answered before it,
  // and a reservation leaves no entry.
  EXPECT_EQ(log->all(), (std::vector<std::string>{"configure 5"}));
  EXPECT_EQ(starts.load(), 1);
}

TEST_F(Bridge, WhileATakeRecordsTheOutputCommandsAnswerRecordingActive) {
  ASSERT_TRUE(call(app, "audio_set_recording_active", Json{{"active", true}}).ok);
  const Json busy = error_json(AudioErrorCode::RecordingActive, audio::kTakeInProgress);
  // Generation 1 would be accepted otherwise, so the take in progress is checked ahead of it.
  EXPECT_EQ(call(app, "audio_reserve_output", Json{{"generation", 1}}).value, busy);
  EXPECT_EQ(call(app, "audio_configure_output", Json{{"selection", selection()}, {"generation", 1}}).value,
            busy);
  EXPECT_EQ(call(app, "audio_close_probe", Json{{"generation", 1}}).value, busy);
}

TEST_F(Bridge, EngineAnswersPassUnchanged) {
  auto list = call(app, "audio_list_outputs", Json{{"host", "alsa"}});
  ASSERT_TRUE(list.ok);
  // The whole text is compared, which also fixes the order of the keys and the spelling of
  // isDefault.
  EXPECT_EQ(list.value.dump(),
            R"([{"key":"hw:0","name":"Carte","host":"alsa","isDefault":true,"ambiguous":false}])");
  EXPECT_TRUE(call(app, "audio_output_capabilities", Json{{"selection", selection()}}).ok);
  EXPECT_EQ(call(app, "audio_test_output", Json::object()).value, Json(nullptr));
  auto snap = call(app, "audio_snapshot", Json::object());
  ASSERT_TRUE(snap.ok);
  EXPECT_EQ(snap.value["recording"], false);
}

TEST_F(Bridge, BadArgumentsAreRefusedBeforeTheEngineStarts) {
  auto missing = call(app, "audio_configure_output", Json{{"generation", 1}});
  EXPECT_FALSE(missing.ok);
  // A bad argument is answered with a plain string, not with the code and message object of an
  // audio error.
  EXPECT_EQ(missing.value, "command audio_configure_output missing required key selection");
  // The number 1 is not taken for true.
  auto wrong = call(app, "audio_set_recording_active", Json{{"active", 1}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_TRUE(wrong.value.is_string());
  // The arguments are read before the engine is asked for, so a bad call does not start it.
  EXPECT_EQ(starts.load(), 0);
}

TEST_F(Bridge, CompletionSoundRules) {
  auto engine = *state->engine();
  const auto now = [] { return std::chrono::steady_clock::now(); };
  const audio::OutputSelection sel;
  // Older than 2.0 s: nothing played.
  ASSERT_TRUE(completion_sound_body(*state->player_slot, engine, sel, now() - 2100ms, now).ok());
  EXPECT_TRUE(log->all().empty());
  // Exactly 2.0 s still plays.
  const auto t0 = now();
  // A clock fixed at t0 + 2 s gives an age of exactly 2.0 s. With the real clock a little time
  // would pass and the limit itself could not be tested.
  ASSERT_TRUE(completion_sound_body(*state->player_slot, engine, sel, t0, [&] { return t0 + 2s; }).ok());
  EXPECT_EQ(log->all(), (std::vector<std::string>{"completion"}));
  // A take records: nothing.
  log->recording = true;
  // Skipping the sound is not an error: the command answers null, and the log still holds the one
  // entry from above.
  EXPECT_EQ(call(app, "audio_completion_sound", Json{{"selection", selection()}}).value, Json(nullptr));
  EXPECT_EQ(log->all().size(), 1u);
  // With a player open, the player is asked and the engine is not.
  log->recording = false;
  auto player = std::make_shared<testing::FakeSession>();
  put_player(player);
  EXPECT_EQ(call(app, "audio_completion_sound", Json{{"selection", selection()}}).value, Json(nullptr));
  EXPECT_EQ(player->completions, 1);
  // Unchanged, so the sound went through the player's session and not through the engine as well.
  EXPECT_EQ(log->all().size(), 1u);
}

TEST_F(Bridge, RecordingSuppressesThePlayersChimeAndARefusedStartLiftsIt) {
  auto player = std::make_shared<testing::FakeSession>();
  put_player(player);
  log->refuse_recording = true;
  auto refused = call(app, "audio_set_recording_active", Json{{"active", true}});
  EXPECT_EQ(refused.value, error_json(AudioErrorCode::DeviceBusy, audio::kCloseVideoTest));
  // The player is silenced before the engine is asked, so no chime can fall into the start of a
  // take; when the engine refuses, this is taken back. That gives true, then false.
  EXPECT_EQ(player->suppression, (std::vector<bool>{true, false}));
  log->refuse_recording = false;
  EXPECT_TRUE(call(app, "audio_set_recording_active", Json{{"active", true}}).ok);
  EXPECT_TRUE(call(app, "audio_set_recording_active", Json{{"active", false}}).ok);
  // The accepted start adds true and the end of the take adds false, so the player is left able to
  // chime again.
  EXPECT_EQ(player->suppression, (std::vector<bool>{true, false, true, false}));
}

TEST_F(Bridge, PoisonedSlotAnswersPlayerUnavailableOnlyWhereTheSlotIsRead) {
  // The exception thrown under the slot's lock poisons it for the rest of the test.
  EXPECT_THROW(state->player_slot->with([](auto&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  ASSERT_TRUE(state->player_slot->is_poisoned());
  const Json unavailable = error_json(AudioErrorCode::BackendFailed, kPlayerUnavailable);
  EXPECT_EQ(call(app, "audio_completion_sound", Json{{"selection", selection()}}).value, unavailable);
  EXPECT_EQ(call(app, "audio_set_recording_active", Json{{"active", true}}).value, unavailable);
  // The snapshot and the reservation do not read the slot, so they go on working.
  EXPECT_TRUE(call(app, "audio_snapshot", Json::object()).ok);
  EXPECT_TRUE(call(app, "audio_reserve_output", Json{{"generation", 1}}).ok);
  // rfind with position 0 returns 0 only for a text that begins with "recording". No such entry
  // means that the refused start stopped at the slot and never reached the controller.
  for (const auto& c : log->all()) EXPECT_NE(c.rfind("recording", 0), 0u) << c;
}

}  // namespace
}  // namespace vm::native_audio
