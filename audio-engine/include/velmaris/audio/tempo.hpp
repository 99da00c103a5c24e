// The picture-sync resampler of the real-time render: a 64-tap windowed-sinc (Kaiser, beta 9)
// interpolator with 512 phases, reading mixer output from a small input buffer. It only applies
// corrections of up to ±0.5 %; the user's playback speed is done by the decoders. All memory is
// allocated at construction; the per-period calls allocate nothing.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "velmaris/audio/completion.hpp"

namespace vm::audio {

inline constexpr int kSincPhases = 512;
inline constexpr int kSincTaps = 64;

// 513 rows of 64 taps, each row normalised to a sum of 1; rows 0 and 512 are exact impulses.
std::vector<float> build_sinc_table();

struct Tempo {
  Tempo(uint32_t rate, uint64_t capacity);

  std::vector<float> table;
  std::vector<StereoFrame> buffer;  // capacity + capacity/100 + 136 frames
  uint64_t capacity = 0;
  uint64_t base = 0;    // timeline frame of buffer[0]
  uint64_t filled = 0;  // frames held
  double input_position = 0;
  double ratio = 1.0;
  double max_step = 0;  // 0.005 / rate
  bool active = false;

  void reset(uint64_t position) noexcept {
    base = position;
    filled = 0;
    input_position = static_cast<double>(position);
    ratio = 1.0;
    active = false;
  }
  // Loop wrap: the input restarts at `position`; ratio and activity are kept.
  void reset_input(uint64_t position) noexcept {
    base = position;
    filled = 0;
    input_position = static_cast<double>(position);
  }
  // One output frame at fractional timeline position p; taps outside [base, base + filled) or at
  // or after segment_end are skipped.
  StereoFrame sample(double p, uint64_t segment_end) const noexcept;
  // Drops the input before `keep_from` (shifting the buffer).
  void drop_before(uint64_t keep_from) noexcept;
};

}  // namespace vm::audio
