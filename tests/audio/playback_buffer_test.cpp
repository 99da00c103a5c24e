/*
 * These tests cover the last step before the device: a rendered stereo pair is converted to the
 * device's sample type and written into two channels of an interleaved buffer, with silence
 * elsewhere. Behind each PlaybackBuffer stands a TestPlayback with constant left and right values,
 * which notes its calls in a shared RenderLog. The log outlives the buffer, so a test can read it
 * after the buffer is gone and see when it was destroyed. The last test follows a buffer's
 * ownership through the return ring.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support.hpp"
#include "velmaris/audio/playback_buffer.hpp"

namespace vm::audio {
namespace {

using testing::RenderLog;
using testing::TestPlayback;

const float kNaN = std::nanf("");

TEST(SampleConversion, EveryFormat) {
  // 1.5 (out of range), 1.0, -1.0, 0.5, NaN and 0 (silence) in each of the eleven formats.
  EXPECT_EQ(convert::f32(1.5f), 1.5f);
  // Floating-point output passes NaN on, while the integer formats below turn it into silence.
  EXPECT_TRUE(std::isnan(convert::f32(kNaN)));
  EXPECT_EQ(convert::f64(-1.0f), -1.0);
  EXPECT_EQ(convert::f64(0.0f), 0.0);

  // One integer format with its expected results. int64_t holds each value up to u32; the 64-bit
  // formats are checked separately because UINT64_MAX would not fit.
  struct Row {
    const char* name;
    // Expected results for the inputs 1.5, 1.0, -1.0, 0.5, NaN and 0, in that order.
    int64_t v15, v10, vm10, v05, nan, zero;
    std::function<int64_t(float)> f;
  } rows[] = {
      {"i8", 127, 127, -128, 64, 0, 0, [](float x) { return int64_t(convert::i8(x)); }},
      {"u8", 255, 255, 0, 192, 128, 128, [](float x) { return int64_t(convert::u8(x)); }},
      {"i16", 32767, 32767, -32768, 16384, 0, 0, [](float x) { return int64_t(convert::i16(x)); }},
      {"u16", 65535, 65535, 0, 49152, 32768, 32768, [](float x) { return int64_t(convert::u16(x)); }},
      {"i24", 8388607, 8388607, -8388608, 4194304, 0, 0, [](float x) { return int64_t(convert::i24(x)); }},
      {"i32", 2147483647, 2147483647, -2147483648LL, 1073741824, 0, 0,
       [](float x) { return int64_t(convert::i32(x)); }},
      {"u32", 4294967295LL, 4294967295LL, 0, 3221225472LL, 2147483648LL, 2147483648LL,
       [](float x) { return int64_t(convert::u32(x)); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.f(1.5f), r.v15);
    // Full scale is asymmetric: for i16, 1.0 scales to 32,768 and is held at 32,767, while -1.0
    // reaches -32,768 exactly.
    EXPECT_EQ(r.f(1.0f), r.v10);
    EXPECT_EQ(r.f(-1.0f), r.vm10);
    EXPECT_EQ(r.f(0.5f), r.v05);
    // For unsigned formats silence is the midpoint, such as 128 for u8. A NaN turned into 0 would
    // be a full negative swing.
    EXPECT_EQ(r.f(kNaN), r.nan);
    EXPECT_EQ(r.f(0.0f), r.zero);
  }
  // -0.999 × 128 is -127.87, which rounding would have made -128.
  EXPECT_EQ(convert::i8(-0.999f), -127);  // truncated toward zero
  EXPECT_EQ(convert::i16(0.99999f), 32767);
  // -0.00002 × 32,768 is about -0.66; truncation gives 0 where rounding would give -1.
  EXPECT_EQ(convert::i16(-0.00002f), 0);

  EXPECT_EQ(convert::i64(1.5f), INT64_MAX);
  // 1.0 scales to 2^63, one more than int64_t can hold, so it must be held at the maximum before
  // the cast.
  EXPECT_EQ(convert::i64(1.0f), INT64_MAX);
  EXPECT_EQ(convert::i64(-1.0f), INT64_MIN);
  EXPECT_EQ(convert::i64(kNaN), 0);
  EXPECT_EQ(convert::i64(0.5f), int64_t{1} << 62);
  EXPECT_EQ(convert::u64(0.0f), uint64_t{1} << 63);
  EXPECT_EQ(convert::u64(kNaN), uint64_t{1} << 63);
  EXPECT_EQ(convert::u64(-1.0f), 0u);
  EXPECT_EQ(convert::u64(1.5f), UINT64_MAX);
}

// A buffer over a TestPlayback that renders the constants l and r. The 16384 is the most frames
// one call may render, the scratch size that the tests below probe.
std::unique_ptr<PlaybackBuffer> buffer_with(std::shared_ptr<RenderLog> log, float l = 0.25f, float r = -0.25f,
                                            uint32_t rate = 48000) {
  return std::make_unique<PlaybackBuffer>(std::make_unique<TestPlayback>(log, rate, 16384, l, r));
}

TEST(PlaybackBuffer, RefusedLayoutsGiveSilenceAndMarkTheRenderSideFailed) {
  struct Case {
    const char* name;
    // Samples over all channels together, not frames.
    size_t samples;
    size_t channels;
    uint16_t left, right;
  } cases[] = {
      {"mono", 64, 1, 0, 0},
      {"left equals right", 64, 2, 1, 1},
      {"no channels", 64, 0, 0, 1},
      {"not a multiple of the channels", 1001, 2, 0, 1},
      {"left out of range", 64, 2, 2, 1},
      {"right out of range", 64, 2, 0, 2},
      {"more frames than the scratch", 16385 * 2, 2, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<RenderLog>();
    auto pb = buffer_with(log);
    CompletionControl control;
    // Filled with 7 so that the check for 32,768 proves silence was written and not merely left
    // there.
    std::vector<uint16_t> out(c.samples, 7);
    EXPECT_FALSE(pb->render_with_completion<uint16_t>(out, c.channels, c.left, c.right, std::nullopt, convert::u16,
                                                      control));
    // A refused layout must not reach the inner playback at all; it is only told, once, that the
    // render side failed.
    EXPECT_EQ(log->renders.load(), 0);
    EXPECT_EQ(log->failed_marks.load(), 1);
    // The whole span is silenced, including the odd last sample when 1,001 samples are split over
    // two channels.
    for (auto v : out) ASSERT_EQ(v, 32768);
  }
}

TEST(PlaybackBuffer, RendersUpToTheScratchAndAnEmptyPeriod) {
  auto log = std::make_shared<RenderLog>();
  auto pb = buffer_with(log);
  CompletionControl control;
  // Exactly 16,384 frames: the limit is inclusive, and one more frame is refused in the test
  // above.
  std::vector<float> out(16384 * 2);
  EXPECT_TRUE(pb->render_with_completion<float>(out, 2, 0, 1, std::nullopt, convert::f32, control));
  EXPECT_EQ(log->last_frames.load(), 16384u);
  EXPECT_EQ(out.front(), 0.25f);
  EXPECT_EQ(out.back(), -0.25f);
  std::vector<float> empty;
  // An empty period is valid: it still reaches the inner playback, with zero frames, and does not
  // count as a failure.
  EXPECT_TRUE(pb->render_with_completion<float>(empty, 2, 0, 1, std::nullopt, convert::f32, control));
  EXPECT_EQ(log->renders.load(), 2);
  EXPECT_EQ(log->last_frames.load(), 0u);
}

// The delay is converted from nanoseconds to whole frames at 48,000 Hz. Two seconds is the longest
// accepted; one nanosecond more is treated as no delay known. 20,833 ns is just under one frame
// and truncates to 0, which is distinct from no delay.
TEST(PlaybackBuffer, OutputDelayInFrames) {
  struct Case {
    std::optional<uint64_t> ns;
    int64_t frames;  // -1: no delay passed
  } cases[] = {{std::nullopt, -1}, {2'000'000'000, 96'000}, {2'000'000'001, -1}, {10'000'000, 480}, {20'833, 0}};
  for (const auto& c : cases) {
    auto log = std::make_shared<RenderLog>();
    auto pb = buffer_with(log);
    CompletionControl control;
    std::vector<float> out(8);
    ASSERT_TRUE(pb->render_with_completion<float>(out, 2, 0, 1, c.ns, convert::f32, control));
    EXPECT_EQ(log->last_delay.load(), c.frames);
  }
}

TEST(PlaybackBuffer, OtherChannelsKeepSilenceAndThePairIsHonoured) {
  auto log = std::make_shared<RenderLog>();
  auto pb = buffer_with(log, 0.5f, -0.5f);
  CompletionControl control;
  std::vector<uint8_t> u8(4 * 10);
  // The pair is given in reverse, left on 1 and right on 0, so an implementation that always used
  // the first two channels in order would fail.
  ASSERT_TRUE(pb->render_with_completion<uint8_t>(u8, 4, 1, 0, std::nullopt, convert::u8, control));
  for (size_t f = 0; f < 10; ++f) {
    EXPECT_EQ(u8[f * 4 + 1], 192);  // left on channel 1
    EXPECT_EQ(u8[f * 4 + 0], 64);   // right on channel 0
    EXPECT_EQ(u8[f * 4 + 2], 128);
    EXPECT_EQ(u8[f * 4 + 3], 128);
  }
  // The vector starts at zero, which is not silence for u16, so the check below shows that the
  // unused channels were really written.
  std::vector<uint16_t> u16(4 * 3);
  ASSERT_TRUE(pb->render_with_completion<uint16_t>(u16, 4, 0, 1, std::nullopt, convert::u16, control));
  EXPECT_EQ(u16[2], 32768);
  EXPECT_EQ(u16[3], 32768);
}

TEST(PlaybackBuffer, ClampsOnlyWhenTheCompletionSoundAdds) {
  auto log = std::make_shared<RenderLog>();
  auto pb = buffer_with(log, 1.5f, 1.5f);
  CompletionControl control;
  std::vector<float> f32(2 * 4);
  ASSERT_TRUE(pb->render_with_completion<float>(f32, 2, 0, 1, std::nullopt, convert::f32, control));
  // Without the completion sound a float above full scale goes out as rendered.
  EXPECT_EQ(f32[0], 1.5f);
  std::vector<int16_t> i16(2 * 4);
  ASSERT_TRUE(pb->render_with_completion<int16_t>(i16, 2, 0, 1, std::nullopt, convert::i16, control));
  // Integer output is limited by the conversion itself, whether or not the completion sound plays.
  EXPECT_EQ(i16[0], 32767);
  std::vector<int32_t> i24(2 * 4);
  ASSERT_TRUE(pb->render_with_completion<int32_t>(i24, 2, 0, 1, std::nullopt, convert::i24, control));
  EXPECT_EQ(i24[0], 8388607);

  // With the chime playing, a sample it adds to is clamped after the sum. Its first frame is
  // exactly the recording's first sample (often 0): look at a frame where it is not.
  control.request();
  std::vector<float> mixed(2 * 2000);
  ASSERT_TRUE(pb->render_with_completion<float>(mixed, 2, 0, 1, std::nullopt, convert::f32, control));
  // Needed because the loop alone would also pass if the chime never added anything. Over a base
  // of 1.5, a chime sample above -0.5 leaves the sum over 1, so a touched frame must read exactly
  // 1.
  bool clamped = false;
  for (size_t i = 0; i < 2000; ++i) {
    // Unchanged (1.5) where the chime sample is exactly 0, clamped to 1 wherever it adds.
    ASSERT_TRUE(mixed[2 * i] == 1.5f || mixed[2 * i] == 1.0f) << i << " " << mixed[2 * i];
    clamped = clamped || mixed[2 * i] == 1.0f;
  }
  EXPECT_TRUE(clamped);
}

TEST(PlaybackBuffer, NegativeOneIsTheMostNegativeTwentyFourBitValue) {
  auto log = std::make_shared<RenderLog>();
  auto pb = buffer_with(log, 1.0f, -1.0f);
  CompletionControl control;
  std::vector<int32_t> i24(2);
  ASSERT_TRUE(pb->render_with_completion<int32_t>(i24, 2, 0, 1, std::nullopt, convert::i24, control));
  EXPECT_EQ(i24[0], 8388607);
  // The 24-bit value sits sign-extended in an int32_t, so -2^23 reads as a plain negative number.
  EXPECT_EQ(i24[1], -8388608);
}

// On destruction ReturningPlayback pushes its buffer into the ring, so that whoever drains the
// ring frees it. The ring has one free slot here; with that taken, the destructor frees the buffer
// itself.
TEST(ReturningPlayback, HandsTheBufferBackOrFreesItWhenTheSlotIsTaken) {
  auto ring = std::make_shared<ReturnRing>();
  auto first = std::make_shared<RenderLog>();
  auto second = std::make_shared<RenderLog>();
  { ReturningPlayback a(buffer_with(first), ring); }
  EXPECT_FALSE(first->destroyed.load());  // waiting in the ring
  { ReturningPlayback b(buffer_with(second), ring); }
  EXPECT_TRUE(second->destroyed.load());  // slot taken: freed at once
  // The ring carries raw pointers, so a buffer waiting there is freed by draining it.
  drain_returned(*ring);
  EXPECT_TRUE(first->destroyed.load());

  auto third = std::make_shared<RenderLog>();
  {
    ReturningPlayback c(buffer_with(third), ring);
    // take() moves the ownership out. The local is destroyed before its wrapper, so the buffer is
    // already gone when the wrapper's destructor runs.
    auto taken = c.take();
  }
  EXPECT_TRUE(third->destroyed.load());
  PlaybackBuffer* left = nullptr;
  // A pointer pushed here would refer to a freed buffer, and the next drain would free it a second
  // time.
  EXPECT_FALSE(ring->pop(left));  // nothing was pushed for an already-taken buffer
}

}  // namespace
}  // namespace vm::audio
