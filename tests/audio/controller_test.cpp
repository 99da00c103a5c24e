/*
 * Runs the audio controller against a fake driver and a fake clock, with no device, no worker
 * thread and no real waiting. Tests act as the handle by raising the shared generation counter,
 * and as the callback by setting failures and flags in an output's telemetry. The controller
 * notices a failure or an expired temporary output when it does its housekeeping, so tests call
 * snapshot after setting one up and then look at the answer. The driver's shared record w counts
 * attempts (opens), successes (open_ok) and outputs still open (live), and its open_gate can
 * refuse an open or change the world during it.
 */
#include <gtest/gtest.h>

#include "support.hpp"
#include "velmaris/audio/controller.hpp"

namespace vm::audio {
namespace {

using testing::FakeClock;
using testing::FakeDriver;
using testing::selection;
using Controller = BasicController<FakeDriver, FakeClock>;
using namespace std::chrono_literals;

// Holds a controller together with the counter, driver and clock it was built from, so that a test
// can change its surroundings between calls.
class ControllerTest : public ::testing::Test {
 protected:
  // These members must stay above c: members are initialised in the order of their declaration,
  // and c is built from the three of them.
  std::shared_ptr<std::atomic<uint64_t>> gen = std::make_shared<std::atomic<uint64_t>>(0);
  FakeDriver driver;
  FakeClock clock;
  Controller c{gen, driver, clock};

  // What the handle does before a configure reaches the controller.
  Result<AudioState> configure(const OutputSelection& s, uint64_t g) {
    // The counter goes up but never down, so a late request with an older number meets a newer
    // one, as it would behind the handle.
    if (g > gen->load()) gen->store(g);
    return c.configure(s, g);
  }
  // Needs a held output, as nothing is checked here. Call it again after a reopen, because the new
  // output has a telemetry of its own.
  Telemetry& held_telemetry() { return *c.held_output()->telemetry(); }
};

TEST_F(ControllerTest, ConfigureOpensAndReportsTheHeldOutput) {
  auto s = configure(selection("alsa:test", 48000, BufferRequest::fixed(256)), 1);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->phase(), "ready");
  EXPECT_EQ(s->generation, 1u);
  ASSERT_TRUE(s->effective);
  EXPECT_EQ(s->effective->device_key, "alsa:test");
  ASSERT_TRUE(s->latency);
  // 256 frames at 48,000 Hz last 5.3333 ms. The observed time is 0 because the fake clock has not
  // moved, and there is no median before a first measurement.
  EXPECT_NEAR(*s->latency->buffer_ms, 5.3333, 1e-4);
  EXPECT_EQ(s->latency->observed_seconds, 0.0);
  EXPECT_FALSE(s->latency->output_median_ms);

  // Stands in for the callback, which would record this value; 4,000,000 ns is the 4.0 ms expected
  // below.
  held_telemetry().record_latency(4'000'000);
  clock.advance(1500ms);
  const auto later = c.snapshot();
  EXPECT_DOUBLE_EQ(later.latency->observed_seconds, 1.5);
  EXPECT_DOUBLE_EQ(*later.latency->output_median_ms, 4.0);

  // A second configure replaces the output.
  ASSERT_TRUE(configure(selection("alsa:other", 44100, BufferRequest::default_size()), 2).ok());
  // One live output, so the first was closed when the second replaced it.
  EXPECT_EQ(driver.w->live.size(), 1u);
  EXPECT_EQ(c.snapshot().effective->device_key, "alsa:other");
  // With the default buffer size the number of frames is not known, so no duration is given.
  EXPECT_FALSE(c.snapshot().latency->buffer_ms);
}

TEST_F(ControllerTest, RefusalsWhileRecordingOrPlaying) {
  // Every output change first closes a temporary output playing the chime.
  ASSERT_TRUE(c.completion_sound(selection(), clock.now()).ok());
  // Makes sure that there is a temporary output to close; otherwise the check after configure
  // would prove nothing.
  ASSERT_TRUE(c.holds_temporary());
  ASSERT_TRUE(configure(selection(), 1).ok());
  EXPECT_FALSE(c.holds_temporary());
  ASSERT_TRUE(c.close(1).ok());
  ASSERT_TRUE(c.set_recording(true).ok());

  // The one refusal expected from each output change during a recording, compared with code and
  // message.
  const AudioError take{AudioErrorCode::RecordingActive, "Terminez la prise avant de changer la sortie audio."};
  EXPECT_EQ(configure(selection(), 2).error(), take);
  EXPECT_EQ(c.enumerate(AudioHost::Alsa).error(), take);
  EXPECT_EQ(c.capabilities(selection()).error(), take);
  EXPECT_EQ(c.test_output().error(), take);
  EXPECT_EQ(c.close(5).error(), take);
  EXPECT_EQ(c.set_playback_active(true).error(), take);
  // Ending playback is allowed during a recording, although starting it is refused.
  EXPECT_TRUE(c.set_playback_active(false).ok());

  ASSERT_TRUE(c.set_recording(false).ok());
  ASSERT_TRUE(c.set_playback_active(true).ok());
  const AudioError player{AudioErrorCode::DeviceBusy, "Arrêtez le lecteur avant de changer la sortie audio."};
  EXPECT_EQ(configure(selection(), 3).error(), player);
  // A player that is already active also refuses a second one.
  EXPECT_EQ(c.set_playback_active(true).error(), player);
  // The refused requests carried generations 2, 3 and 5, yet the controller still reports 1: a
  // refusal for recording or playback does not adopt the generation.
  EXPECT_EQ(c.snapshot().generation, 1u);
}

TEST_F(ControllerTest, StaleGenerationKeepsTheHeldOutput) {
  ASSERT_TRUE(configure(selection(), 5).ok());
  // Generation 8 has been admitted, so 7 is already stale on arrival. It is refused before the
  // held output is closed, unlike in the next test, where the request goes stale during the open.
  gen->store(8);
  EXPECT_EQ(c.configure(selection("alsa:new"), 7).error(),
            (AudioError{AudioErrorCode::StaleGeneration, "Ce choix audio a été remplacé."}));
  EXPECT_TRUE(c.holds_output());
  EXPECT_EQ(c.snapshot().effective->device_key, "alsa:test");
}

TEST_F(ControllerTest, ANewerGenerationAdmittedDuringTheOpenWins) {
  ASSERT_TRUE(configure(selection(), 1).ok());
  // The gate runs inside the driver's open, after the first generation check has passed.
  driver.w->open_gate = [&](const OutputSelection&) -> std::optional<AudioError> {
    gen->store(2);  // the interface chose again while the device opened
    return std::nullopt;
  };
  // The request was current when it started and is stale once the device is open, so the new
  // output is dropped. The previous one was closed before the open, which leaves nothing held.
  EXPECT_EQ(c.configure(selection("alsa:slow"), 1).error().code, AudioErrorCode::StaleGeneration);
  EXPECT_FALSE(c.holds_output());
  EXPECT_TRUE(driver.w->live.empty());
  EXPECT_EQ(c.snapshot().phase(), "closed");  // a superseded failure leaves no error

  driver.w->open_gate = [&](const OutputSelection&) -> std::optional<AudioError> {
    gen->store(3);
    return AudioError{AudioErrorCode::DeviceBusy, "occupé"};
  };
  // The caller still gets the driver's own error, but the snapshot does not keep it, since
  // generation 3 has replaced the request that failed.
  EXPECT_EQ(c.configure(selection(), 2).error().code, AudioErrorCode::DeviceBusy);
  EXPECT_FALSE(c.snapshot().error);
}

TEST_F(ControllerTest, UnsupportedSelectionGoesToErrorWithoutReopeningThePrevious) {
  ASSERT_TRUE(configure(selection(), 1).ok());
  const auto refused = configure(selection("alsa:test", 96000), 2);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, AudioErrorCode::UnsupportedConfig);
  // One successful open in total, so the output closed for this change was not brought back.
  EXPECT_EQ(driver.w->open_ok, 1);
  const auto s = c.snapshot();
  EXPECT_EQ(s.phase(), "error");
  EXPECT_FALSE(s.effective);
  EXPECT_EQ(s.error, refused.error());
  // A failed open adopts its generation, unlike a refusal for recording.
  EXPECT_EQ(s.generation, 2u);
  // A successful configure clears the error; an applied close clears it too.
  ASSERT_TRUE(configure(selection(), 3).ok());
  EXPECT_FALSE(c.snapshot().error);
  // Leaves an error again, for the close that follows to clear.
  configure(selection("alsa:test", 96000), 4).ok();
  ASSERT_TRUE(c.close(4).ok());
  EXPECT_EQ(c.snapshot().phase(), "closed");
}

TEST_F(ControllerTest, DiscoveryClosesTheHeldOutput) {
  ASSERT_TRUE(configure(selection(), 1).ok());
  driver.w->devices = {{"alsa:test", "Test", AudioHost::Alsa, false, false}};
  // Listing devices closes the held output first, so the phase goes from ready to closed without
  // an error.
  auto list = c.enumerate(AudioHost::Alsa);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->size(), 1u);
  EXPECT_EQ(c.snapshot().phase(), "closed");
  EXPECT_TRUE(driver.w->live.empty());
  // Opens an output again, so that capabilities is shown to close one by itself.
  ASSERT_TRUE(configure(selection(), 2).ok());
  ASSERT_TRUE(c.capabilities(selection()).ok());
  EXPECT_FALSE(c.holds_output());
}

TEST_F(ControllerTest, TestTone) {
  // A test tone needs a held output and does not open one.
  EXPECT_EQ(c.test_output().error(),
            (AudioError{AudioErrorCode::DeviceMissing, "Choisissez d’abord une sortie disponible."}));
  ASSERT_TRUE(configure(selection(), 1).ok());
  ASSERT_TRUE(c.test_output().ok());
  // The controller just sets the flag; the callback would clear it, and here none is running.
  EXPECT_TRUE(held_telemetry().test_tone.load());
}

TEST_F(ControllerTest, CompletionSoundAgeAndConditions) {
  // Too old, exactly 2.0 s.
  ASSERT_TRUE(c.completion_sound(selection(), clock.now() - 2500ms).ok());
  // A request 2.5 s old is dropped without opening anything, and the caller still gets a success.
  // The limit itself counts as recent enough: 2.0 s opens a temporary output below.
  EXPECT_FALSE(c.holds_temporary());
  EXPECT_EQ(driver.w->opens, 0);
  ASSERT_TRUE(c.completion_sound(selection(), clock.now() - 2000ms).ok());
  ASSERT_TRUE(c.holds_temporary());
  EXPECT_TRUE(c.temporary_output()->telemetry()->completion.trigger.load());

  // A second request 0.5 s later neither opens nor restarts.
  clock.advance(500ms);
  c.temporary_output()->telemetry()->completion.trigger = false;  // the callback took it
  ASSERT_TRUE(c.completion_sound(selection(), clock.now()).ok());
  // The temporary output already open answers for the second request, and its trigger is not set
  // again.
  EXPECT_EQ(driver.w->opens, 1);
  EXPECT_FALSE(c.temporary_output()->telemetry()->completion.trigger.load());

  // Housekeeping closes it once 1,500 whole milliseconds have passed since it opened.
  clock.advance(999ms);
  // snapshot does the housekeeping. 500 + 999 = 1,499 ms have passed, so the output stays; one
  // more millisecond reaches 1,500 and closes it.
  c.snapshot();
  EXPECT_TRUE(c.holds_temporary());
  clock.advance(1ms);
  c.snapshot();
  EXPECT_FALSE(c.holds_temporary());
  EXPECT_TRUE(driver.w->live.empty());
}

TEST_F(ControllerTest, CompletionSoundBecomingTooOldWhileOpeningIsDropped) {
  driver.w->open_gate = [&](const OutputSelection&) -> std::optional<AudioError> {
    // The request is 1.5 s old when the open starts and 2.1 s old when it ends. The age is checked
    // again after the open, so the output is closed without a sound, and the call still succeeds.
    clock.advance(600ms);
    return std::nullopt;
  };
  ASSERT_TRUE(c.completion_sound(selection(), clock.now() - 1500ms).ok());
  EXPECT_FALSE(c.holds_temporary());
  EXPECT_TRUE(driver.w->live.empty());
  driver.w->open_gate = [](const OutputSelection&) -> std::optional<AudioError> {
    return AudioError{AudioErrorCode::DeviceMissing, "absent"};
  };
  // A failure to open the temporary output, unlike a request that is too old, is reported to the
  // caller.
  EXPECT_EQ(c.completion_sound(selection(), clock.now()).error().message, "absent");
}

TEST_F(ControllerTest, CompletionSoundIsSilentWhileBusyOrFailed) {
  ASSERT_TRUE(c.set_playback_active(true).ok());
  ASSERT_TRUE(c.completion_sound(selection(), clock.now()).ok());
  ASSERT_TRUE(c.set_playback_active(false).ok());
  ASSERT_TRUE(c.set_recording(true).ok());
  ASSERT_TRUE(c.completion_sound(selection(), clock.now()).ok());
  ASSERT_TRUE(c.set_recording(false).ok());
  configure(selection("alsa:test", 96000), 1).ok();  // leaves an error
  ASSERT_TRUE(c.completion_sound(selection(), clock.now()).ok());
  // Playback, recording and a kept error each made the request succeed without opening anything.
  // The refused 96,000 Hz selection did not count as an attempt either.
  EXPECT_EQ(driver.w->opens, 0);

  ASSERT_TRUE(configure(selection(), 2).ok());
  auto& tm = held_telemetry();
  tm.completion.playing_suppression = true;
  ASSERT_TRUE(c.completion_sound(selection(), clock.now()).ok());
  // Suppression is checked before the trigger is set, so no request is left waiting for when it is
  // lifted.
  EXPECT_FALSE(tm.completion.trigger.load());
  tm.completion.playing_suppression = false;
  ASSERT_TRUE(c.completion_sound(selection(), clock.now()).ok());
  EXPECT_TRUE(tm.completion.trigger.load());
  EXPECT_EQ(driver.w->opens, 1);  // mixed into the held output
}

TEST_F(ControllerTest, RecordingAndPlayers) {
  ASSERT_TRUE(configure(selection(), 1).ok());
  ASSERT_TRUE(c.set_playback_active(true).ok());
  // Starting a player closes the held output.
  EXPECT_FALSE(c.holds_output());
  EXPECT_EQ(c.set_recording(true).error(),
            (AudioError{AudioErrorCode::DeviceBusy, "Fermez le test vidéo avant de démarrer une prise."}));
  // An active player blocks a recording unless it is the project's own playback, so the same call
  // succeeds after this.
  c.set_project_playback(true);
  EXPECT_TRUE(c.set_recording(true).ok());
  EXPECT_TRUE(c.snapshot().recording);
  EXPECT_TRUE(c.set_recording(false).ok());
  ASSERT_TRUE(c.set_playback_active(false).ok());
  EXPECT_FALSE(c.snapshot().playback_active);
  EXPECT_FALSE(c.holds_output());  // the end of a player reopens nothing
}

TEST_F(ControllerTest, OlderCloseChangesNothing) {
  ASSERT_TRUE(configure(selection(), 5).ok());
  // Generation 3 is older than the 5 in place, so the close reports success but changes nothing.
  EXPECT_TRUE(c.close(3).ok());
  EXPECT_TRUE(c.holds_output());
  EXPECT_EQ(c.snapshot().generation, 5u);
  EXPECT_TRUE(c.close(5).ok());
  EXPECT_FALSE(c.holds_output());
  // With nothing left to close, a newer generation is still adopted.
  EXPECT_TRUE(c.close(9).ok());
  EXPECT_EQ(c.snapshot().generation, 9u);
}

TEST_F(ControllerTest, UnpluggedNamedDeviceIsFinal) {
  ASSERT_TRUE(configure(selection("alsa:usb"), 1).ok());
  // Plays the callback's part; the controller learns of the loss at the next snapshot.
  held_telemetry().raise_failure(OutputFailure::DeviceLost);
  const auto s = c.snapshot();
  EXPECT_EQ(s.phase(), "error");
  EXPECT_EQ(s.error, (AudioError{AudioErrorCode::DeviceMissing,
                                 "Appareil audio déconnecté. Reconnectez-le ou choisissez une autre sortie."}));
  // The one attempt is the configure: a device chosen by name is not tried again after it is lost.
  EXPECT_EQ(driver.w->opens, 1);
  EXPECT_TRUE(driver.w->live.empty());
}

TEST_F(ControllerTest, LostDefaultOutputIsReopenedAndCounted) {
  // No device key means the system's default output, which can be reopened after a loss, unlike a
  // named one.
  ASSERT_TRUE(configure(selection(std::nullopt), 1).ok());
  // Lets three seconds pass so that an observed time of 0 below can come only from a restart.
  clock.advance(3s);
  held_telemetry().raise_failure(OutputFailure::DeviceLost);
  const auto s = c.snapshot();
  EXPECT_EQ(s.phase(), "ready");
  EXPECT_EQ(driver.w->open_ok, 2);
  EXPECT_EQ(s.latency->observed_seconds, 0.0);  // a fresh telemetry and a fresh clock
  EXPECT_EQ(c.recovery().recent().size(), 1u);
}

TEST_F(ControllerTest, FormatChangesAreReopenedFiveTimesInTenSeconds) {
  ASSERT_TRUE(configure(selection(), 1).ok());
  for (int i = 0; i < 5; ++i) {
    // Failures come at 1.8, 3.6, 5.4, 7.2 and 9.0 s, and each is repaired within the snapshot that
    // finds it.
    clock.advance(1800ms);
    held_telemetry().raise_failure(OutputFailure::FormatChanged);
    ASSERT_EQ(c.snapshot().phase(), "ready") << i;
  }
  // The sixth failure comes at 9.5 s, when the first reopen is 7.7 s old, so five reopens still
  // count and the controller gives up.
  clock.advance(500ms);  // a sixth failure within 10 s of the first reopen
  held_telemetry().raise_failure(OutputFailure::FormatChanged);
  const auto s = c.snapshot();
  EXPECT_EQ(s.phase(), "error");
  EXPECT_EQ(s.error->message,
            "La sortie audio change sans cesse de format. Fermez les autres applications audio ou choisissez une "
            "autre sortie.");
  // The configure and five reopens; the sixth failure led to no further open.
  EXPECT_EQ(driver.w->open_ok, 6);
}

TEST_F(ControllerTest, RecoveryRetriesUntilTheDeviceComesBack) {
  ASSERT_TRUE(configure(selection(), 1).ok());
  const Instant lost_at = clock.now();
  driver.w->open_gate = [&](const OutputSelection&) -> std::optional<AudioError> {
    // The device stays busy for the first 250 ms after the loss, measured on the fake clock.
    if (clock.now() - lost_at < 250ms) return AudioError{AudioErrorCode::DeviceBusy, "occupé"};
    return std::nullopt;
  };
  held_telemetry().raise_failure(OutputFailure::FormatChanged);
  const int before = driver.w->opens;
  const auto s = c.snapshot();
  EXPECT_EQ(s.phase(), "ready");
  // The whole recovery runs inside one snapshot. Tries 100 ms apart fall at 0, 100, 200 and 300
  // ms, and the fourth is the first one past 250 ms.
  EXPECT_EQ(driver.w->opens - before, 4);
}

TEST_F(ControllerTest, RecoveryThatNeverSucceedsKeepsTheLastFailure) {
  ASSERT_TRUE(configure(selection(), 1).ok());
  int n = 0;
  driver.w->open_gate = [&](const OutputSelection&) -> std::optional<AudioError> {
    // Numbers each refusal, so the message kept at the end tells which try it came from.
    return AudioError{AudioErrorCode::DeviceBusy, "essai " + std::to_string(++n)};
  };
  held_telemetry().raise_failure(OutputFailure::FormatChanged);
  const Instant t = clock.now();
  const auto s = c.snapshot();
  EXPECT_EQ(s.phase(), "error");
  // Eleven tries with ten waits of 100 ms between them fill the 1,000 ms checked below. The waits
  // advance the fake clock, so the test itself does not sleep.
  EXPECT_EQ(s.error->message, "essai 11");
  EXPECT_EQ(clock.now() - t, 1000ms);
}

TEST_F(ControllerTest, DriverErrorIsFinal) {
  ASSERT_TRUE(configure(selection(), 1).ok());
  held_telemetry().raise_failure(OutputFailure::DriverError);
  const auto s = c.snapshot();
  EXPECT_EQ(s.error->code, AudioErrorCode::BackendFailed);
  // No reopen is tried after a driver error, unlike after a format change.
  EXPECT_EQ(driver.w->opens, 1);
  // Failed output: no completion sound reaches it, and a failed temporary output is closed.
  ASSERT_TRUE(c.close(2).ok());
  ASSERT_TRUE(c.completion_sound(selection(), clock.now()).ok());
  // The close above cleared the error, so the completion sound could open this temporary output.
  // When it fails, housekeeping closes it at once instead of waiting for its 1,500 ms.
  c.temporary_output()->telemetry()->raise_failure(OutputFailure::DriverError);
  c.snapshot();
  EXPECT_FALSE(c.holds_temporary());
}

}  // namespace
}  // namespace vm::audio
