/*
 * Checks output selection as two pure calculations, with no device opened. One test runs a table
 * of channel pair, rate and buffer requests against hand-built capabilities; the other looks up
 * device keys in a list. Both pin the exact French messages as well as the error codes, so
 * rewording a message breaks these tests.
 */
#include <gtest/gtest.h>

#include "velmaris/audio/selection.hpp"

namespace vm::audio {
namespace {

// Leaving out bmin and bmax describes a format that reports no buffer bounds; the table then
// accepts a fixed buffer of 1 frame but still refuses 0.
OutputFormat fmt(uint16_t ch, uint32_t lo, uint32_t hi, std::optional<uint32_t> bmin = std::nullopt,
                 std::optional<uint32_t> bmax = std::nullopt) {
  return OutputFormat{ch, lo, hi, bmin, bmax, "f32"};
}

OutputCapabilities caps_of(std::vector<OutputFormat> formats, uint32_t default_rate = 48000) {
  OutputCapabilities c;
  c.formats = std::move(formats);
  c.default_rate = default_rate;
  c.default_channels = 2;
  return c;
}

// Channels count from zero, so the pair 1,2 needs a format with at least 3 channels. A rate of
// nullopt falls back to the default rate of the capabilities.
OutputSelection sel(uint16_t l, uint16_t r, std::optional<uint32_t> rate, BufferRequest b = {}) {
  OutputSelection s;
  s.channels = {l, r};
  s.sample_rate = rate;
  s.buffer = b;
  return s;
}

TEST(ValidateSelection, Table) {
  const auto stereo = caps_of({fmt(2, 44100, 48000)});
  const auto eight = caps_of({fmt(8, 44100, 48000)});
  // Neither format covers channels 4,5 at 44100: the first has the rate but 2 channels, the second
  // has 8 channels but only 48000. Checking channels and rate separately would wrongly accept it.
  const auto split = caps_of({fmt(2, 44100, 44100), fmt(8, 48000, 48000)});
  const auto bounded = caps_of({fmt(2, 48000, 48000, 256, 1024)});
  const auto big_min = caps_of({fmt(2, 48000, 48000, 4096, 8192)});
  // In the "default rate 0" row the format's range starts at 0, so the range check alone would let
  // it through: a zero rate must be refused for itself.
  struct Case {
    const char* name;
    OutputSelection s;
    OutputCapabilities c;
    bool ok;
  } cases[] = {
      {"pair 0,1 on stereo", sel(0, 1, 48000), stereo, true},
      {"pair 1,0 like 0,1", sel(1, 0, 48000), stereo, true},
      {"pair 1,2 needs three channels", sel(1, 2, 48000), stereo, false},
      {"pair 2,3 on eight channels", sel(2, 3, 48000), eight, true},
      {"equal channels", sel(1, 1, 48000), eight, false},
      {"default rate at the inclusive upper bound", sel(0, 1, std::nullopt), stereo, true},
      {"rate above the range", sel(0, 1, 48001), stereo, false},
      {"rate below the range", sel(0, 1, 44099), stereo, false},
      {"rate 0", sel(0, 1, 0), stereo, false},
      {"default rate 0", sel(0, 1, std::nullopt), caps_of({fmt(2, 0, 48000)}, 0), false},
      {"no formats", sel(0, 1, 48000), caps_of({}), false},
      {"fixed 0 frames without bounds", sel(0, 1, 48000, BufferRequest::fixed(0)), stereo, false},
      {"fixed 1 frame without bounds", sel(0, 1, 48000, BufferRequest::fixed(1)), stereo, true},
      {"fixed at min bound", sel(0, 1, 48000, BufferRequest::fixed(256)), bounded, true},
      {"fixed at max bound", sel(0, 1, 48000, BufferRequest::fixed(1024)), bounded, true},
      {"fixed below min", sel(0, 1, 48000, BufferRequest::fixed(255)), bounded, false},
      {"fixed above max", sel(0, 1, 48000, BufferRequest::fixed(1025)), bounded, false},
      {"default ignores period bounds", sel(0, 1, 48000), big_min, true},
      {"channels and rate must come from one format", sel(4, 5, 44100), split, false},
      {"second format fits", sel(4, 5, 48000), split, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status r = validate_selection(c.s, c.c);
    EXPECT_EQ(r.ok(), c.ok);
    // The expectation above does not stop the test, so the error is read only when there is one.
    if (!r.ok()) {
      EXPECT_EQ(r.error().code, AudioErrorCode::UnsupportedConfig);
      EXPECT_EQ(r.error().message, "Cette combinaison de canaux, fréquence et tampon n’est pas prise en charge.");
    }
  }
}

TEST(ResolveDeviceIndex, Table) {
  // The duplicates sit at 1 and 3 and still count as positions, which is why "alsa:c" resolves to
  // 4.
  const std::vector<std::string> keys = {"alsa:a", "alsa:dup", "alsa:b", "alsa:dup", "alsa:c"};
  EXPECT_EQ(*resolve_device_index(keys, "alsa:b"), 2u);
  EXPECT_EQ(*resolve_device_index(keys, "alsa:c"), 4u);
  auto dup = resolve_device_index(keys, "alsa:dup");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), (AudioError{AudioErrorCode::DeviceAmbiguous,
                                     "Plusieurs appareils partagent cet identifiant. Choisissez une autre sortie."}));
  const AudioError missing{AudioErrorCode::DeviceMissing,
                           "La sortie choisie est déconnectée. Rebranchez-la ou choisissez une autre sortie."};
  // Keys match exactly: a change of case or a trailing space makes the device missing.
  EXPECT_EQ(resolve_device_index(keys, "alsa:A").error(), missing);
  EXPECT_EQ(resolve_device_index(keys, "alsa:a ").error(), missing);
  EXPECT_EQ(resolve_device_index({}, "alsa:a").error(), missing);
}

}  // namespace
}  // namespace vm::audio
