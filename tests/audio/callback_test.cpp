/*
 * Drives CallbackState by hand on the test's own thread, one period per process call, with made-up
 * callback and playback instants in place of an audio device. Requests go in through the shared
 * Telemetry, and results are read from the sample buffer, the telemetry's counters and the tone
 * frames left. Tests with a session wrap a TestPlayback in a PlaybackBuffer and a
 * ReturningPlayback, and its RenderLog tells what reached it. Because the log and the ring are
 * shared, they can still be inspected after the state is gone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support.hpp"
#include "velmaris/audio/callback.hpp"

namespace vm::audio {
namespace {

using testing::RenderLog;
using testing::TestPlayback;

// Splits milliseconds into the seconds and nanoseconds of a StreamInstant: 1010 becomes {1,
// 10'000'000}.
StreamInstant ms(uint64_t v) { return {v / 1000, static_cast<uint32_t>((v % 1000) * 1'000'000)}; }

// Runs `periods` periods of `frames` frames and answers the left channel.
template <class T>
std::vector<T> run(CallbackState<T>& state, size_t channels, size_t frames, size_t periods, uint64_t& clock_ms,
                   size_t channel = 0) {
  // The samples of the chosen channel from all periods, joined end to end, so an index here is a
  // frame number counted from the first period.
  std::vector<T> all;
  std::vector<T> buf(frames * channels);
  for (size_t p = 0; p < periods; ++p) {
    // Playback is set 20 ms after the callback, so each period has the same latency to record. The
    // clock is the caller's and keeps advancing between calls to run.
    state.process(buf, ms(clock_ms), ms(clock_ms + 20));
    clock_ms += 10;
    for (size_t f = 0; f < frames; ++f) all.push_back(buf[f * channels + channel]);
  }
  return all;
}

TEST(OutputCallback, TestToneIsOneSecondOf440HzFadedOverFiveMilliseconds) {
  auto tm = std::make_shared<Telemetry>();
  CallbackState<float> state(tm, 2, 48000, 0, 1, convert::f32);
  tm->test_tone = true;
  uint64_t clock = 1000;
  // 110 periods of 480 frames make 52,800 frames, or 1.1 s at 48,000 Hz. The 4,800 frames beyond
  // the tone show that it stops.
  const auto left = run(state, 2, 480, 110, clock);
  EXPECT_FALSE(tm->test_tone.load());

  size_t last_nonzero = 0;
  float peak = 0;
  int crossings = 0;
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i] != 0.0f) last_nonzero = i;
    peak = std::max(peak, std::fabs(left[i]));
    // Counts sign changes, with zero taken as positive. 440 cycles cross zero twice each, hence
    // about 880; the limit of 48,000 keeps the silent tail out of the count.
    if (i > 0 && i < 48000 && (left[i - 1] < 0) != (left[i] < 0)) ++crossings;
  }
  EXPECT_EQ(left[0], 0.0f);
  EXPECT_EQ(last_nonzero, 47'999u);
  EXPECT_LE(peak, 0.05f);
  EXPECT_GT(peak, 0.0499f);
  EXPECT_NEAR(crossings, 880, 2);
  // Fade-in: frame 120 is at half gain.
  const float full = static_cast<float>(std::sin(120 * 2764.601535159018 / 48000)) * 0.05f;
  // 2764.60... is 2π times 440. Five milliseconds are 240 frames at 48,000 Hz, so frame 120 has
  // gain 120/240 = 0.5, while frame 247 on the next line is past the fade and has full gain.
  EXPECT_NEAR(left[120], full * 0.5f, 1e-6);
  EXPECT_NEAR(left[240 + 7], static_cast<float>(std::sin(247 * 2764.601535159018 / 48000)) * 0.05f, 1e-6);
  // Latency was recorded each period: 20 ms in bucket 200.
  EXPECT_EQ(tm->bucket(200), 110u);
}

TEST(OutputCallback, AToneRequestWhilePlayingRestartsIt) {
  auto tm = std::make_shared<Telemetry>();
  CallbackState<float> state(tm, 2, 48000, 0, 1, convert::f32);
  tm->test_tone = true;
  uint64_t clock = 0;
  run(state, 2, 1000, 30, clock);
  // 30 periods of 1,000 frames leave 48,000 - 30,000 = 18,000 frames, so the tone is still playing
  // when the next request arrives.
  EXPECT_EQ(state.tone_frames_left(), 18000u);
  tm->test_tone = true;
  tm->test_tone = true;  // twice before the callback: one restart
  const auto left = run(state, 2, 1000, 1, clock);
  EXPECT_EQ(left[0], 0.0f);
  // The count goes back to 48,000 before this period uses 1,000. Without a restart it would be
  // 17,000.
  EXPECT_EQ(state.tone_frames_left(), 47000u);
}

TEST(OutputCallback, OtherChannelsStaySilentOnAFourChannelUnsignedStream) {
  auto tm = std::make_shared<Telemetry>();
  // The output pair is channels 2 and 3, counted from 0. Silence in unsigned 16-bit samples is the
  // midpoint 32768, not 0, so channels 0 and 1 must hold that value.
  CallbackState<uint16_t> state(tm, 4, 48000, 2, 3, convert::u16);
  tm->test_tone = true;
  std::vector<uint16_t> buf(4 * 512);
  state.process(buf, ms(0), ms(10));
  for (size_t f = 0; f < 512; ++f) {
    ASSERT_EQ(buf[4 * f + 0], 32768);
    ASSERT_EQ(buf[4 * f + 1], 32768);
  }
  // Frame 300 is past the 240-frame fade and 2.75 cycles into the tone, where the sine is at its
  // lowest, so the sample is well away from the midpoint.
  EXPECT_NE(buf[4 * 300 + 2], 32768);
  EXPECT_EQ(buf[4 * 300 + 2], buf[4 * 300 + 3]);
}

TEST(OutputCallback, APartialFrameKeepsSilenceWithoutSessionAndFailsWithOne) {
  auto tm = std::make_shared<Telemetry>();
  CallbackState<int16_t> state(tm, 2, 48000, 0, 1, convert::i16);
  tm->test_tone = true;
  // 1001 samples on two channels are 500 whole frames and one stray sample. The fill value 99
  // shows that the stray sample is overwritten with silence.
  std::vector<int16_t> buf(1001, 99);
  state.process(buf, ms(0), ms(10));
  EXPECT_EQ(buf[1000], 0);
  // The tone advances by the 500 whole frames; the stray sample does not count as one.
  EXPECT_EQ(state.tone_frames_left(), 48000u - 500u);
  EXPECT_FALSE(tm->failed());

  auto tm2 = std::make_shared<Telemetry>();
  auto log = std::make_shared<RenderLog>();
  auto ring = std::make_shared<ReturnRing>();
  auto pb = std::make_unique<ReturningPlayback>(
      std::make_unique<PlaybackBuffer>(std::make_unique<TestPlayback>(log)), ring);
  CallbackState<int16_t> with_session(tm2, 2, 48000, 0, 1, convert::i16, std::move(pb));
  with_session.process(buf, ms(0), ms(10));
  // The same buffer with a session is a driver error, and the playback is told of it once.
  EXPECT_EQ(tm2->lost(), OutputFailure::DriverError);
  EXPECT_EQ(log->failed_marks.load(), 1);
}

TEST(OutputCallback, SessionPeriodsGetTheMeasuredDelay) {
  auto tm = std::make_shared<Telemetry>();
  auto log = std::make_shared<RenderLog>();
  auto ring = std::make_shared<ReturnRing>();
  auto pb = std::make_unique<ReturningPlayback>(
      std::make_unique<PlaybackBuffer>(std::make_unique<TestPlayback>(log)), ring);
  CallbackState<float> state(tm, 2, 48000, 0, 1, convert::f32, std::move(pb));
  tm->test_tone = true;  // taken, but no tone plays over a session
  std::vector<float> buf(2 * 256);
  state.process(buf, ms(1000), ms(1010));
  EXPECT_FALSE(tm->test_tone.load());
  // The delay reaches the session in frames: 10 ms at 48,000 Hz is 480.
  EXPECT_EQ(log->last_delay.load(), 480);
  EXPECT_EQ(buf[0], 0.25f);
  EXPECT_EQ(buf[1], -0.25f);
  // No delay: zero or more than two seconds.
  state.process(buf, ms(2000), ms(2000));
  // -1 tells the session that no delay was measured.
  EXPECT_EQ(log->last_delay.load(), -1);
  // Two seconds and one nanosecond, just over the limit.
  state.process(buf, StreamInstant{3, 0}, StreamInstant{5, 1});
  EXPECT_EQ(log->last_delay.load(), -1);
  // Of the three periods, the first alone entered the statistics: the refused delays changed
  // neither this bucket nor the maximum.
  EXPECT_EQ(tm->bucket(100), 1u);
  EXPECT_EQ(tm->max_ns(), 10'000'000u);
}

TEST(OutputCallback, AfterAFailureOnlySilence) {
  auto tm = std::make_shared<Telemetry>();
  CallbackState<float> state(tm, 2, 48000, 0, 1, convert::f32);
  tm->raise_failure(OutputFailure::FormatChanged);
  tm->test_tone = true;
  tm->completion.request();
  // Filled with 1.0 so that the zeros below must have been written by the callback, not left over
  // from the buffer's creation.
  std::vector<float> buf(2 * 4800, 1.0f);
  state.process(buf, ms(0), ms(10));
  for (float v : buf) ASSERT_EQ(v, 0.0f);
  EXPECT_FALSE(tm->test_tone.load());  // still taken

  auto tm2 = std::make_shared<Telemetry>();
  auto log = std::make_shared<RenderLog>();
  auto pb = std::make_unique<ReturningPlayback>(
      std::make_unique<PlaybackBuffer>(std::make_unique<TestPlayback>(log)), std::make_shared<ReturnRing>());
  CallbackState<float> session(tm2, 2, 48000, 0, 1, convert::f32, std::move(pb));
  tm2->raise_failure(OutputFailure::DeviceLost);
  session.process(buf, ms(0), ms(10));
  session.process(buf, ms(10), ms(20));
  // After the failure the session is not rendered, but it is marked as failed in both periods.
  EXPECT_EQ(log->renders.load(), 0);
  EXPECT_EQ(log->failed_marks.load(), 2);
  for (float v : buf) ASSERT_EQ(v, 0.0f);
}

TEST(OutputCallback, CompletionSoundPlaysOnAStreamWithoutSession) {
  auto tm = std::make_shared<Telemetry>();
  CallbackState<float> state(tm, 2, 44100, 0, 1, convert::f32);
  tm->completion.request();
  std::vector<float> buf(2 * 4410);
  CompletionControl reference_control;
  // A second CompletionSound with its own control serves as the reference, stepped one frame for
  // each frame of the buffer. The comparison is exact, so the callback must add no gain or offset
  // of its own.
  CompletionSound reference(44100);
  reference_control.request();
  uint64_t clock = 0;
  // 12 periods of 4,410 frames are 52,920, more than the 48,951 of the recording, so the end of
  // the sound and the silence after it are compared too.
  for (int p = 0; p < 12; ++p) {
    state.process(buf, ms(clock), ms(clock + 5));
    clock += 100;
    for (size_t f = 0; f < 4410; ++f) {
      const StereoFrame want = reference.next_frame(reference_control);
      ASSERT_EQ(buf[2 * f], want.left);
      ASSERT_EQ(buf[2 * f + 1], want.right);
    }
  }
}

// Destroying the state must not destroy the playback, since that would happen on the callback's
// thread in a real stream. It goes into the ring, and drain_returned destroys it on the thread
// that calls it.
TEST(OutputCallback, DroppingTheStateHandsTheBufferBack) {
  auto log = std::make_shared<RenderLog>();
  auto ring = std::make_shared<ReturnRing>();
  {
    auto pb = std::make_unique<ReturningPlayback>(
        std::make_unique<PlaybackBuffer>(std::make_unique<TestPlayback>(log)), ring);
    CallbackState<float> state(std::make_shared<Telemetry>(), 2, 48000, 0, 1, convert::f32, std::move(pb));
  }
  EXPECT_FALSE(log->destroyed.load());
  drain_returned(*ring);
  EXPECT_TRUE(log->destroyed.load());
}

}  // namespace
}  // namespace vm::audio
