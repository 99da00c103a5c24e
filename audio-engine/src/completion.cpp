/*
 * Embeds a WAV in the binary and plays its 24-bit stereo PCM one output frame at a time.
 * CompletionSound takes the PCM bytes at construction; next_frame then reads cancels, triggers and
 * suppression from the shared CompletionControl and returns silence or a frame interpolated
 * between two source frames. The position advances in source frames per output frame, so rate
 * conversion happens during playback.
 */
#include "velmaris/audio/completion.hpp"

#include <limits>

// The WAV is assembled into the object at build time from the one file the interface serves too
// (VELMARIS_COMPLETION_WAV is its absolute path), so the engine and "/completion.wav" cannot drift.
__asm__(
    ".section .rodata.velmaris_completion,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl velmaris_completion_wav_start\n"
    ".hidden velmaris_completion_wav_start\n"
    "velmaris_completion_wav_start:\n"
    ".incbin \"" VELMARIS_COMPLETION_WAV "\"\n"
    ".globl velmaris_completion_wav_end\n"
    ".hidden velmaris_completion_wav_end\n"
    "velmaris_completion_wav_end:\n"
    ".previous\n");

// Declared as arrays so that each name is its label's address; a pointer type would load the WAV's
// first bytes as an address.
extern "C" const uint8_t velmaris_completion_wav_start[];
extern "C" const uint8_t velmaris_completion_wav_end[];

namespace vm::audio {
namespace {

inline float sample_at(const uint8_t* data, size_t size, size_t offset) noexcept {
  if (offset > size || size - offset < 3) return 0.0f;
  int32_t v = static_cast<int32_t>(static_cast<uint32_t>(data[offset]) |
                                   (static_cast<uint32_t>(data[offset + 1]) << 8) |
                                   (static_cast<uint32_t>(data[offset + 2]) << 16));
  // Sign-extends 24 bits: FF FF FF assembles to 16777215 and becomes -1.
  if (v & 0x800000) v -= 0x1000000;
  return static_cast<float>(v) * (1.0f / 8388608.0f) * kCompletionGain;
}

}  // namespace

std::span<const uint8_t> completion_wav() {
  return {velmaris_completion_wav_start,
          static_cast<size_t>(velmaris_completion_wav_end - velmaris_completion_wav_start)};
}

std::span<const uint8_t> completion_pcm() {
  const auto wav = completion_wav();
  if (wav.size() < kCompletionDataOffset) return {};
  return wav.subspan(kCompletionDataOffset, std::min(kCompletionDataBytes, wav.size() - kCompletionDataOffset));
}

CompletionSound::CompletionSound(uint32_t output_rate)
    : data_(completion_pcm().data()),
      size_(completion_pcm().size()),
      step_(static_cast<double>(kCompletionSourceRate) / static_cast<double>(output_rate)) {}

StereoFrame CompletionSound::next_frame(CompletionControl& control) noexcept {
  const uint64_t cancels = control.cancel_count.load();
  if (cancels != seen_cancel_) {
    playing_ = false;
    seen_cancel_ = cancels;
  }
  // Taken before the suppression check, so a trigger that arrives while suppressed is used up and
  // does not sound later.
  const bool taken = control.trigger.exchange(false);
  if (control.suppressed()) {
    playing_ = false;
    return {};
  }
  if (taken && !playing_) {
    position_ = 0.0;
    playing_ = true;
  }
  if (!playing_) return {};

  size_t i;
  // Written negated so that NaN also gives index 0; the clamp below avoids an out-of-range cast,
  // which is undefined.
  if (!(position_ > 0.0)) {
    i = 0;
  } else if (position_ >= static_cast<double>(std::numeric_limits<size_t>::max())) {
    i = std::numeric_limits<size_t>::max();
  } else {
    i = static_cast<size_t>(position_);
  }
  // Six bytes make a frame, so a trailing partial frame never starts one.
  if (i >= size_ / 6) {
    playing_ = false;
    return {};
  }
  const float frac = static_cast<float>(position_ - static_cast<double>(i));
  position_ += step_;
  StereoFrame out;
  for (int c = 0; c < 2; ++c) {
    const float s0 = sample_at(data_, size_, 6 * i + 3 * c);
    // Position 1.5 gives the midpoint of frames 1 and 2; where the data ends, sample_at supplies 0
    // and the last frame slopes towards silence.
    const float s1 = sample_at(data_, size_, 6 * i + 6 + 3 * c);
    (c == 0 ? out.left : out.right) = s0 + (s1 - s0) * frac;
  }
  return out;
}

}  // namespace vm::audio
