// The voice gain envelope of a custom voice-over: points in seconds turned into the engine's
// frame points (48 kHz), checked with the engine's rule, and read back frame after frame.
#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "velmaris/audio/mix.hpp"

namespace vm::custom_vo {

inline constexpr uint32_t kRate = 48'000;

// [time in seconds, gain] as the interface sends it.
using SecondsPoint = std::pair<double, double>;

// The frame nearest to max(seconds, 0) × 48,000 (halves away from zero), saturating.
uint64_t frame_of_seconds(double seconds);

// The engine's points; `ok` is false when a time is not
// finite or the points fail audio::valid_envelope.
struct ConvertedEnvelope {
  std::vector<audio::EnvPoint> points;
  bool ok = false;
};
ConvertedEnvelope convert_envelope(std::span<const SecondsPoint> points);

// Walks the envelope forward: the gain at frame p, for p never decreasing between calls. Before
// the first point and at or after the last the gain is 1; between two points it is linear.
class EnvelopeCursor {
 public:
  explicit EnvelopeCursor(std::span<const audio::EnvPoint> points) : points_(points) {}
  float gain_at(uint64_t p) {
    while (next_ < points_.size() && points_[next_].frame <= p) ++next_;
    if (next_ == 0 || next_ == points_.size()) return 1.0f;
    const audio::EnvPoint& a = points_[next_ - 1];
    const audio::EnvPoint& b = points_[next_];
    const double diff = static_cast<double>(b.gain - a.gain);
    return static_cast<float>(a.gain + static_cast<double>(p - a.frame) * diff / static_cast<double>(b.frame - a.frame));
  }

 private:
  std::span<const audio::EnvPoint> points_;
  size_t next_ = 0;  // number of points whose frame is <= the last p asked
};

}  // namespace vm::custom_vo
