/*
 * Turns voice gain points given in seconds into 48 kHz frame points and has the engine judge the
 * resulting list.
 */
#include "export/custom_vo_render/envelope.hpp"

#include <cmath>
#include <limits>

namespace vm::custom_vo {

uint64_t frame_of_seconds(double seconds) {
  const double frames = std::round(std::max(seconds, 0.0) * kRate);
  // The bound is 2^64, the first double too large for the cast; the negated test also catches NaN.
  if (!(frames < 18446744073709551616.0)) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(frames);
}

ConvertedEnvelope convert_envelope(std::span<const SecondsPoint> points) {
  ConvertedEnvelope out;
  out.points.reserve(points.size());
  for (const auto& [time, gain] : points) {
    if (!std::isfinite(time)) return out;
    out.points.push_back(audio::EnvPoint{frame_of_seconds(time), static_cast<float>(gain)});
  }
  out.ok = audio::valid_envelope(out.points);
  return out;
}

}  // namespace vm::custom_vo
