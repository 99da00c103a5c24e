// The blocking-pool pattern of the audio commands: the body's answer, or backendFailed when the
// task fails; and a poisoned project lock answered without touching the slot.
#include <gtest/gtest.h>

#include "audio_bridge/blocking.hpp"
#include "audio_bridge/command_support.hpp"
#include "audio_bridge/project.hpp"
#include "audio_bridge/project_commands.hpp"
#include "support.hpp"

namespace vm::native_audio {
namespace {

// Each command hands its body to blocking(), which turns the Result into the command's answer: a
// value comes back as it is, an AudioError becomes a refusal with its own code and message, and an
// exception becomes backendFailed.
TEST(Blocking, BodyAnswersAndTaskFailures) {
  host::AppContext app{1, 2};
  app.commands().add_async("ok", [](host::Invocation& inv) -> Json {
    return blocking(inv, []() -> audio::Result<Json> { return Json(7); });
  });
  app.commands().add_async("refused", [](host::Invocation& inv) -> Json {
    return blocking(inv, []() -> audio::Result<Json> {
      return audio::AudioError{audio::AudioErrorCode::DeviceBusy, "Le lecteur est occupé."};
    });
  });
  app.commands().add_async("throws", [](host::Invocation& inv) -> Json {
    return blocking(inv, []() -> audio::Result<Json> { throw std::runtime_error("boom"); });
  });
  EXPECT_EQ(testing::call(app, "ok", Json::object()).value, 7);
  auto refused = testing::call(app, "refused", Json::object());
  EXPECT_FALSE(refused.ok);
  // Comparing the dumped text pins the camelCase code name and the order of the keys as well as
  // the values.
  EXPECT_EQ(refused.value.dump(), R"({"code":"deviceBusy","message":"Le lecteur est occupé."})");
  auto failed = testing::call(app, "throws", Json::object());
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value["code"], "backendFailed");
  // The exception's own text must survive somewhere in the message; only that is checked, so the
  // wording around it may change.
  EXPECT_NE(failed.value["message"].get<std::string>().find("boom"), std::string::npos);
}

// Two locks are in play: the slot, which leads to the player, and the project inside that player.
// Only the project's is poisoned here.
TEST(Blocking, APoisonedProjectLockIsAnsweredOnEveryLaterUse) {
  host::AppContext app{1, 2};
  auto state = std::make_shared<NativeAudioState>(
      [] { return testing::fake_engine(std::make_shared<testing::ControllerLog>()); });
  app.states().manage(state);
  native_audio_playback::register_project_commands(app.commands());
  // The test keeps its own handle on the Guarded project that the probe shares, so poisoning it
  // from here is seen by the command that reaches it through the slot.
  auto project = std::make_shared<Guarded<native_audio_playback::Project>>(native_audio_playback::Project("p", 1, 25));
  native_audio_playback::Probe probe{"p1", "main", std::make_shared<testing::FakeSession>()};
  probe.project = project;
  state->player_slot->lock()->emplace(std::move(probe));
  // An exception that leaves the body of with() poisons the lock and is still passed on to the
  // caller.
  EXPECT_THROW(project->with([](auto&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
  const Json unavailable = audio::to_json(
      audio::AudioError{audio::AudioErrorCode::DecodeFailed, native_audio_playback::kProjectUnavailable});
  const Json update = {{"id", "p1"}, {"update", {{"projectId", "p"}, {"sourceId", "s"}, {"envelope", nullptr}}}};
  // Asked twice because the first refusal must not clear the poison.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(testing::call(app, "audio_project_envelope", update).value, unavailable);
  // The refusal comes back as a value, so nothing unwinds through the slot's own lock.
  EXPECT_FALSE(state->player_slot->is_poisoned());
}

}  // namespace
}  // namespace vm::native_audio
