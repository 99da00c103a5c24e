// The output limiter of the real-time render: a 2 ms look-ahead peak limiter with instant attack,
// an 80 ms release and a moving-average smoothing of the gain, so that no sample leaves beyond
// full scale. Skipped entirely while nothing exceeds full scale and the gain is at rest.
#pragma once
#include <cstdint>
#include <vector>

#include "velmaris/audio/completion.hpp"

namespace vm::audio {

class Limiter {
 public:
  Limiter(uint32_t rate, uint64_t capacity);
  // Processes out[0..frames) in chunks of at most the capacity; allocates nothing.
  void process(StereoFrame* out, uint64_t frames) noexcept;

  double gain() const { return gain_; }
  uint64_t look_ahead() const { return k_; }

 private:
  void chunk(StereoFrame* out, uint64_t frames) noexcept;

  std::vector<double> required_;
  std::vector<double> target_;
  std::vector<uint64_t> deque_;
  std::vector<double> window_;
  uint64_t capacity_;
  uint64_t k_;
  uint64_t window_index_ = 0;
  double window_sum_;
  uint64_t window_below_ = 0;
  double gain_ = 1.0;
  double release_;
};

// Replaces every NaN or infinite sample with 0 (before limiting and any conversion).
void zero_non_finite(StereoFrame* out, uint64_t frames) noexcept;

}  // namespace vm::audio
