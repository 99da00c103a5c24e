/*
 * Checks the embedded completion sound and its player against the recording itself. The first test
 * compares the embedded WAV with the file on disk and pins its layout; the others use
 * source_sample, which decodes the same PCM independently, as the expected output. CompletionSound
 * is pulled one frame at a time, and it reads triggers, suppressions and cancellations from a
 * CompletionControl during that call. A request therefore has no effect on the player until the
 * next frame is asked for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "velmaris/audio/completion.hpp"

namespace vm::audio {
namespace {

// The top byte is widened to unsigned before its shift, because a byte of 0x80 or more shifted by
// 24 would not fit in a signed int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Decodes one sample at half scale. A frame is 6 bytes, two channels of 3, so frame 2 of channel 1
// starts at byte 15. Past the end it answers 0, which the resampling test needs as the neighbour
// of the last frame.
float source_sample(size_t frame, int channel) {
  const auto pcm = completion_pcm();
  const size_t at = 6 * frame + 3 * channel;
  if (at + 3 > pcm.size()) return 0.0f;
  int32_t v = pcm[at] | (pcm[at + 1] << 8) | (pcm[at + 2] << 16);
  // Extends the sign of the 24-bit value: 0xFFFFFF becomes -1 and 0x800000 becomes -8388608, which
  // scales to -0.5.
  if (v & 0x800000) v -= 0x1000000;
  return static_cast<float>(v) / 8388608.0f * 0.5f;
}

// Plays the sound from trigger to end and answers its frames. The first frame is pulled before the
// loop because the trigger is taken inside next_frame; until then playing() would be false and the
// loop would not start.
std::vector<StereoFrame> play_all(uint32_t rate, CompletionControl& control) {
  CompletionSound s(rate);
  control.trigger = true;
  std::vector<StereoFrame> out;
  out.push_back(s.next_frame(control));
  while (s.playing()) out.push_back(s.next_frame(control));
  out.pop_back();  // the frame that found the end
  return out;
}

TEST(CompletionWav, EmbeddedBytesAreTheInterfaceFileWithTheDocumentedLayout) {
  std::ifstream f(VELMARIS_COMPLETION_WAV, std::ios::binary);
  ASSERT_TRUE(f) << VELMARIS_COMPLETION_WAV;
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto wav = completion_wav();
  ASSERT_EQ(file.size(), 294396u);
  ASSERT_TRUE(std::equal(file.begin(), file.end(), wav.begin(), wav.end()));

  const uint8_t* p = wav.data();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), "RIFF");
  // The RIFF size leaves out its own 8-byte header: 294,396 - 8 = 294,388.
  EXPECT_EQ(le32(p + 4), 294388u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 8), 8), "WAVEfmt ");
  EXPECT_EQ(le32(p + 16), 16u);
  EXPECT_EQ(le16(p + 20), 1);
  EXPECT_EQ(le16(p + 22), 2);
  EXPECT_EQ(le32(p + 24), 44100u);
  EXPECT_EQ(le32(p + 28), 264600u);
  EXPECT_EQ(le16(p + 32), 6);
  EXPECT_EQ(le16(p + 34), 24);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 36), 4), "bext");
  // Each chunk starts 8 header bytes plus its predecessor's size further on: 36 + 8 + 602 = 646
  // for junk, then 646 + 8 + 28 = 682 for data.
  EXPECT_EQ(le32(p + 40), 602u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 646), 4), "junk");
  EXPECT_EQ(le32(p + 650), 28u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 682), 4), "data");
  EXPECT_EQ(le32(p + 686), 293706u);
  EXPECT_EQ(completion_pcm().size(), 293706u);
  // The PCM is a view into the embedded file, not a copy. It starts at 682 + 8 = 690 and runs to
  // the end, as 690 + 293,706 = 294,396.
  EXPECT_EQ(completion_pcm().data(), wav.data() + 690);

  // A chime, not silence, and it ends quietly.
  float peak = 0;
  for (size_t i = 0; i < kCompletionFrames; ++i) peak = std::max(peak, std::fabs(source_sample(i, 0)));
  EXPECT_GT(peak, 0.2f);
  EXPECT_LE(peak, 0.5f);
  EXPECT_LT(std::fabs(source_sample(kCompletionFrames - 1, 0)), 0.001f);
}

TEST(CompletionSound, At44100ItIsTheRecordingAtHalfScale) {
  CompletionControl control;
  const auto frames = play_all(44100, control);
  // 293,706 bytes at 6 per frame. At the recording's own rate no interpolation is needed, so the
  // samples below must match exactly.
  ASSERT_EQ(frames.size(), 48951u);
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].left, source_sample(i, 0)) << i;
    ASSERT_EQ(frames[i].right, source_sample(i, 1)) << i;
  }
}

TEST(CompletionSound, At48000ItIsResampledByLinearInterpolation) {
  CompletionControl control;
  const auto frames = play_all(48000, control);
  // 44,100 / 48,000 = 0.91875 source frames per output frame. The quotient is 53,280 exactly, but
  // 0.91875 has no exact binary form, so rounding in the running sum can shift the end by a frame;
  // hence the tolerance.
  EXPECT_NEAR(static_cast<double>(frames.size()), 48951 / 0.91875, 1.5);  // about 53,280
  CompletionSound probe(48000);
  EXPECT_DOUBLE_EQ(probe.step(), 0.91875);
  // The position advances by repeated addition of the step.
  std::vector<double> positions;
  double pos = 0;
  // Adds the step as the player does instead of multiplying by k, so that both gather the same
  // rounding error over 53,000 frames.
  for (size_t k = 0; k < frames.size(); ++k, pos += 0.91875) positions.push_back(pos);
  EXPECT_GE(pos, 48951.0);  // the next position is past the recording: the sound ended
  for (size_t k : {0ul, 1ul, 2ul, 1000ul, 25'000ul, 53'000ul, frames.size() - 1}) {
    const auto i = static_cast<size_t>(positions[k]);
    // Frame 2 lies at 1.8375, so it takes source frame 1 and goes 0.8375 of the way to source
    // frame 2.
    const float frac = static_cast<float>(positions[k] - static_cast<double>(i));
    for (int c = 0; c < 2; ++c) {
      const float s0 = source_sample(i, c), s1 = source_sample(i + 1, c);
      const float got = c == 0 ? frames[k].left : frames[k].right;
      EXPECT_NEAR(got, s0 + (s1 - s0) * frac, 1e-6) << k;
    }
  }
  // The last frame leans toward 0 past the end of the recording.
  EXPECT_EQ(static_cast<size_t>(positions.back()), kCompletionFrames - 1);
  EXPECT_EQ(source_sample(kCompletionFrames, 0), 0.0f);
}

TEST(CompletionSound, TriggerWhilePlayingIsTakenAndIgnored) {
  CompletionControl control;
  CompletionSound s(44100);
  control.trigger = true;
  for (int i = 0; i < 1000; ++i) s.next_frame(control);
  control.trigger = true;
  // The first 1,000 calls gave frames 0 to 999, so a sound that carries on gives frame 1000 here.
  const StereoFrame f = s.next_frame(control);
  EXPECT_FALSE(control.trigger.load());
  EXPECT_EQ(f.left, source_sample(1000, 0));  // continues, does not restart
  size_t more = 1;
  while (s.playing()) {
    s.next_frame(control);
    ++more;
  }
  // 48,951 frames of sound, plus the one call that finds the end. A restart would have made this
  // larger.
  EXPECT_EQ(1000 + more, 48951u + 1);
}

TEST(CompletionSound, SuppressionLosesTheTrigger) {
  // Runs once for each of the two suppressions, which must act alike.
  for (int which = 0; which < 2; ++which) {
    CompletionControl control;
    CompletionSound s(44100);
    (which ? control.playing_suppression : control.recording_suppression) = true;
    EXPECT_FALSE(control.request());
    control.trigger = true;  // set behind the control's back: still taken and lost
    EXPECT_EQ(s.next_frame(control), StereoFrame{});
    EXPECT_FALSE(control.trigger.load());
    (which ? control.playing_suppression : control.recording_suppression) = false;
    // Lifting the suppression brings nothing back: the trigger was used up by the silent frame,
    // not put off.
    EXPECT_EQ(s.next_frame(control), StereoFrame{});
    EXPECT_FALSE(s.playing());
  }
}

TEST(CompletionSound, SuppressionStopsAPlayingSoundForGood) {
  CompletionControl control;
  CompletionSound s(44100);
  ASSERT_TRUE(control.request());
  for (int i = 0; i < 100; ++i) s.next_frame(control);
  control.recording_suppression = true;
  EXPECT_EQ(s.next_frame(control), StereoFrame{});
  control.recording_suppression = false;
  // The sound was stopped, not paused, so it does not go on once the suppression is lifted.
  EXPECT_EQ(s.next_frame(control), StereoFrame{});
  EXPECT_FALSE(s.playing());
}

TEST(CompletionSound, CancelSilencesTheNextFrameAndDropsAPendingTrigger) {
  CompletionControl control;
  CompletionSound s(44100);
  control.request();
  // 20,000 of 48,951 frames, so the cancellation comes in the middle of the sound.
  for (int i = 0; i < 20'000; ++i) s.next_frame(control);
  ASSERT_TRUE(s.playing());
  control.request();
  control.cancel();
  EXPECT_EQ(control.cancel_count.load(), 1u);
  EXPECT_EQ(s.next_frame(control), StereoFrame{});
  EXPECT_FALSE(s.playing());
  // A second silent frame shows that the request made just before the cancellation was dropped as
  // well, not merely delayed by one frame.
  EXPECT_EQ(s.next_frame(control), StereoFrame{});
  // A fresh request after the cancellation plays from the start.
  control.request();
  EXPECT_EQ(s.next_frame(control).left, source_sample(0, 0));
}

}  // namespace
}  // namespace vm::audio
