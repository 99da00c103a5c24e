/*
 * Reads stereo audio at fractional frame positions with a windowed sinc filter. build_sinc_table
 * prepares one row of weights per sub-frame phase; sample blends two neighbouring rows and applies
 * them to the frames held in buffer. That buffer is a sliding window: index 0 holds frame number
 * base, with filled frames in use from there. drop_before moves the window forward.
 */
#include "velmaris/audio/tempo.hpp"

#include <algorithm>
#include <cstring>
#include <numbers>

namespace vm::audio {

namespace {
double bessel_i0(double z) {
  double sum = 1.0, term = 1.0;
  for (int k = 1;; ++k) {
    const double f = z / (2.0 * k);
    term *= f * f;
    if (!(term > sum * 1e-17)) break;
    sum += term;
  }
  return sum;
}
}  // namespace

std::vector<float> build_sinc_table() {
  std::vector<float> table(static_cast<size_t>(kSincPhases + 1) * kSincTaps);
  const double i0_beta = bessel_i0(9.0);
  std::vector<double> row(kSincTaps);
  for (int p = 0; p <= kSincPhases; ++p) {
    if (p == 0 || p == kSincPhases) {
      std::fill(row.begin(), row.end(), 0.0);
      // At offset 0 the whole weight sits on tap 31, at offset 1 on tap 32. It is set directly
      // because sin(pi * x) is not exactly zero in floating point.
      row[p == 0 ? 31 : 32] = 1.0;
    } else {
      for (int j = 0; j < kSincTaps; ++j) {
        const double x = static_cast<double>(j - 31) - static_cast<double>(p) / kSincPhases;
        const double t = x / 32.0;
        double v = 0;
        if (std::fabs(t) < 1) {
          const double px = std::numbers::pi * x;
          const double sinc = px == 0 ? 1.0 : std::sin(px) / px;
          v = sinc * bessel_i0(9.0 * std::sqrt(1.0 - t * t)) / i0_beta;
        }
        row[j] = v;
      }
    }
    double sum = 0;
    for (double v : row) sum += v;
    for (int j = 0; j < kSincTaps; ++j)
      table[static_cast<size_t>(p) * kSincTaps + j] = static_cast<float>(row[j] / sum);
  }
  return table;
}

Tempo::Tempo(uint32_t rate, uint64_t cap)
    : table(build_sinc_table()),
      buffer(cap + cap / 100 + 136, StereoFrame{}),
      capacity(cap),
      max_step(0.005 / static_cast<double>(rate)) {}

StereoFrame Tempo::sample(double p, uint64_t segment_end) const noexcept {
  const double fl = std::floor(p);
  const double x = (p - fl) * kSincPhases;
  // The clamp keeps row + 1 inside the table: for p = -1e-20, p - fl rounds to 1.0, so x equals
  // kSincPhases and u becomes 1.
  const int row = std::min(static_cast<int>(x), kSincPhases - 1);
  const float u = static_cast<float>(x - row);
  const float* r0 = &table[static_cast<size_t>(row) * kSincTaps];
  const float* r1 = r0 + kSincTaps;
  const int64_t f = static_cast<int64_t>(fl);
  float l = 0, r = 0;
  for (int j = 0; j < kSincTaps; ++j) {
    const int64_t k = f - 31 + j;
    // Skipped frames count as silence; the remaining weights are not rescaled.
    if (k < static_cast<int64_t>(base) || static_cast<uint64_t>(k) >= segment_end) continue;
    const uint64_t idx = static_cast<uint64_t>(k) - base;
    if (idx >= filled) continue;
    const float c = r0[j] + (r1[j] - r0[j]) * u;
    l += c * buffer[idx].left;
    r += c * buffer[idx].right;
  }
  return {l, r};
}

// If keep_from lies past the last held frame, the window ends up empty and starts at keep_from.
void Tempo::drop_before(uint64_t keep_from) noexcept {
  if (keep_from <= base) return;
  const uint64_t drop = std::min(keep_from - base, filled);
  if (drop < filled) std::memmove(buffer.data(), buffer.data() + drop, (filled - drop) * sizeof(StereoFrame));
  filled -= drop;
  base += keep_from - base;
  if (filled == 0) base = keep_from;
}

}  // namespace vm::audio
