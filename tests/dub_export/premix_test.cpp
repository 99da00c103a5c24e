// The pre-mix reader and sum, on WAV files written by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "export/dub_export/take_premix.hpp"
#include "support.hpp"

namespace vm::dub_export {
namespace {

// Checks which WAV files the pre-mix reader accepts and that its sum gives the expected samples.
// Files are written byte by byte into a temporary folder, split_for_premix sorts the takes into
// premixed and chained ones, premix_frames sets the length, and render_premix returns interleaved
// stereo floats. The expected samples are recomputed in the tests from the same source values. A
// file the reader does not take is no error: its take goes to the chained list.
TEST(DubPremixLayout, TakesOnlyWhatItReproduces) {
  test::TempDir dir;
  struct Case {
    const char* name;
    uint16_t tag, channels;
    uint32_t rate;
    uint16_t bits;
    std::optional<uint32_t> mask;
    bool taken;
  };
  // Tag 1 is integer PCM and 3 is float. A mask turns the header into the extensible form, even
  // when it is 0, because the optional then holds a value. 0x4 is front centre and 0x3 front left
  // and right; 0x30 names two back channels, which the reader leaves out although the sample
  // format fits.
  const Case cases[] = {
      {"mono float", 3, 1, 48000, 32, std::nullopt, true},
      {"stereo 16-bit", 1, 2, 48000, 16, std::nullopt, true},
      {"mono 24-bit", 1, 1, 48000, 24, std::nullopt, true},
      {"stereo 32-bit", 1, 2, 48000, 32, std::nullopt, true},
      {"extensible mono float", 3, 1, 48000, 32, 0x4u, true},
      {"extensible stereo 16-bit", 1, 2, 48000, 16, 0x3u, true},
      {"extensible without mask", 1, 2, 48000, 16, 0u, true},
      {"44.1 kHz", 3, 1, 44100, 32, std::nullopt, false},
      {"three channels", 1, 3, 48000, 16, std::nullopt, false},
      {"8-bit", 1, 1, 48000, 8, std::nullopt, false},
      {"double", 3, 1, 48000, 64, std::nullopt, false},
      {"a-law", 6, 1, 48000, 8, std::nullopt, false},
      {"stereo masked as two backs", 1, 2, 48000, 16, 0x30u, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir.sub(std::string(c.name) + ".wav");
    // Ten frames of zeros in every format: stereo 16-bit gives 2 * 16 / 8 * 10 = 40 bytes. That is
    // why each accepted layout must report 10 frames.
    test::write_file(path, test::wav_bytes(c.tag, c.channels, c.rate, c.bits, std::string(c.channels * c.bits / 8 * 10, '\0'), c.mask));
    const auto layout = read_premix_layout(path);
    EXPECT_EQ(layout.has_value(), c.taken) << c.name;
    if (layout) EXPECT_EQ(layout->frames, 10u) << c.name;
  }
  // Not a WAV, a truncated data chunk, an empty one, a missing file.
  test::write_file(dir.sub("text.wav"), "RIFF....WAVEjunk");
  EXPECT_FALSE(read_premix_layout(dir.sub("text.wav")));
  // The header goes on declaring 400 bytes, or 100 frames, after the cut. The reader counts what
  // is really there: 2 bytes hold no 4-byte frame, so the layout is accepted with 0 frames. A data
  // chunk declared empty is refused instead.
  std::string cut = test::wav_bytes(3, 1, 48000, 32, std::string(400, '\0'));
  cut.resize(cut.size() - 398);  // 2 bytes left: no whole frame beyond the header's promise
  test::write_file(dir.sub("cut.wav"), cut);
  ASSERT_TRUE(read_premix_layout(dir.sub("cut.wav")));
  EXPECT_EQ(read_premix_layout(dir.sub("cut.wav"))->frames, 0u);
  test::write_file(dir.sub("empty.wav"), test::wav_bytes(3, 1, 48000, 32, ""));
  EXPECT_FALSE(read_premix_layout(dir.sub("empty.wav")));
  EXPECT_FALSE(read_premix_layout(dir.sub("missing.wav")));
}

// A mono ramp: frame i holds (i + 1) / 1024.
std::vector<float> ramp(size_t n) {
  std::vector<float> v(n);
  // Small integers over 1024 are exact in a float, so the ramp itself adds no rounding to the
  // comparisons.
  for (size_t i = 0; i < n; ++i) v[i] = float(i + 1) / 1024.0f;
  return v;
}

TEST(DubPremixSum, PlacesTrimsDelaysGainsAndPansAsTheGraphDoes) {
  test::TempDir dir;
  const std::string mono = dir.sub("mono.wav"), stereo = dir.sub("stereo.wav");
  test::write_file(mono, test::wav_bytes(3, 1, 48000, 32, test::float_bytes(ramp(480))));
  std::string s16;
  for (int i = 0; i < 480; ++i) {
    const int16_t l = int16_t(i * 10), r = int16_t(-i * 20);
    // Samples go in as little-endian bytes, left before right, as WAV stores them.
    s16 += std::string{char(l & 0xFF), char((l >> 8) & 0xFF), char(r & 0xFF), char((r >> 8) & 0xFF)};
  }
  test::write_file(stereo, test::wav_bytes(1, 2, 48000, 16, s16));

  // Hard right, 1 ms cut, 1 ms used, placed at 2 ms; stereo at half gain from 0.
  const PremixSplit split = split_for_premix({{mono, 2, 1, 1, 0.5f, 1.0f}, {stereo, 0, 0, 0, 0.25f, 0.0f},
                                              {dir.sub("missing.wav"), 0, 0, 0, 1.0f, 0.0f}});
  // The two readable files are premixed, and the missing one lands in the chained list.
  ASSERT_EQ(split.premixed.size(), 2u);
  ASSERT_EQ(split.chained.size(), 1u);
  const uint64_t frames = premix_frames(split.premixed, 300);
  EXPECT_EQ(frames, 300u);  // cut at the base's end
  const std::vector<float> out = render_premix(split.premixed, frames);
  // One over the square root of two: the share of a mono take that goes to each side when it
  // becomes stereo.
  const float side = 0.70710678118654752440f;
  for (uint64_t f = 0; f < frames; ++f) {
    const float sl = float(int16_t(f * 10)) / 32768.0f * 0.25f, sr = float(int16_t(-int(f) * 20)) / 32768.0f * 0.25f;
    float ml = 0, mr = 0;
    // At 48 frames per millisecond, the 2 ms delay starts the take at frame 96 and 1 ms of use
    // ends it before 144. The 1 ms cut skips 48 source frames, so f = 96 reads ramp index 48,
    // which is 49/1024.
    if (f >= 96 && f < 144) {
      // The factors are applied one at a time, gain, then side, then pan, because the comparison
      // below is exact and another grouping could round differently.
      const float v = (ramp(480)[48 + (f - 96)] * 0.5f) * side;
      ml = v * 0.0f;
      mr = v * 1.0f;
    }
    ASSERT_EQ(out[2 * f], sl + ml) << f;
    ASSERT_EQ(out[2 * f + 1], sr + mr) << f;
  }
}

// The 3000 takes all start at 0 and overlap, so keeping one open file for each would pass a common
// limit of 1024 descriptors.
TEST(DubPremixSum, StreamsManyTakesWithoutHoldingTheirFilesOpen) {
  test::TempDir dir;
  const std::string mono = dir.sub("mono.wav");
  test::write_file(mono, test::wav_bytes(3, 1, 48000, 32, test::float_bytes(std::vector<float>(4800, 0.001f))));
  std::vector<DubTakeInput> takes;
  for (int i = 0; i < 3000; ++i) takes.push_back({mono, 0, 0, 0, 1.0f, 0.0f});  // all overlapping
  const PremixSplit split = split_for_premix(takes);
  ASSERT_EQ(split.premixed.size(), 3000u);
  // Without a base length, the result lasts as long as the takes: 4800 frames, two floats each.
  const std::vector<float> out = render_premix(split.premixed, premix_frames(split.premixed, std::nullopt));
  ASSERT_EQ(out.size(), 2u * 4800);
  // The sum is about 2.12, so it must not be clipped at 1.0. A tolerance replaces the exact
  // comparison because 3000 additions gather rounding.
  EXPECT_NEAR(out[0], 3000 * 0.001f * 0.70710678f, 1e-4);
}

}  // namespace
}  // namespace vm::dub_export
