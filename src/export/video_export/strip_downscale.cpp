/*
 * Fits an over-wide RGBA strip to a width limit derived from its height, without a second buffer.
 * The limit decides whether anything happens; the rows are then averaged down in place, and the
 * width, scroll speed and range are updated only after the last row.
 */
#include "export/video_export/strip_downscale.hpp"

#include <algorithm>
#include <cmath>

namespace vm::video_export {

namespace {

uint32_t saturate_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

}  // namespace

// For 180 rows: 2147483647 / 308 gives 6,972,349; less 1024 and divided by 8, 871,415; 95 % of
// that, rounded down, is 827,844. A quotient under 1024 gives 0 rather than wrapping.
uint32_t strip_width_limit(uint32_t band_height) {
  const uint64_t denominator = uint64_t(band_height) + 128;
  const uint64_t q = denominator > 2147483647u ? 0 : 2147483647u / denominator;
  const uint64_t p = q < 1024 ? 0 : (q - 1024) / 8;
  return saturate_u32(std::floor(static_cast<double>(p) * 0.95));
}

// Needs n between 1 and sw: rows and pixels are then written no further along than they are read.
// A cancel leaves the earlier rows already rewritten.
void box_shrink_in_place(uint8_t* px, uint32_t sw, uint32_t bh, uint32_t n, const DownscaleProgress& progress,
                         const std::atomic<bool>* cancel) {
  for (uint64_t y = 0; y < bh; ++y) {
    if (cancel && cancel->load(std::memory_order_relaxed)) throw BandDataError("cancelled");
    const uint8_t* src = px + y * uint64_t(sw) * 4;
    uint8_t* dst = px + y * uint64_t(n) * 4;
    for (uint64_t x = 0; x < n; ++x) {
      // Neighbouring boxes share their edges, so no source pixel is skipped. From 10 pixels to 4,
      // the boxes are 0-2, 2-5, 5-7 and 7-10, end excluded.
      const uint64_t start = x * sw / n;
      const uint64_t end = std::max((x + 1) * sw / n, start + 1);
      const uint64_t count = std::min<uint64_t>(end - start, sw - start);
      uint64_t sum[4] = {0, 0, 0, 0};
      const uint8_t* s = src + start * 4;
      for (uint64_t i = 0; i < count; ++i, s += 4) {
        sum[0] += s[0];
        sum[1] += s[1];
        sum[2] += s[2];
        sum[3] += s[3];
      }
      // Every target byte lies at or before the source bytes still to be read.
      for (int c = 0; c < 4; ++c) dst[x * 4 + c] = static_cast<uint8_t>(sum[c] / count);
    }
    if ((y + 1) % 200 == 0 || y + 1 == bh) {
      if (progress) progress(static_cast<uint32_t>(y + 1), bh);
    }
  }
}

bool downscale_strip_if_needed(BandWriter& band, const DownscaleProgress& progress, const std::atomic<bool>* cancel) {
  const uint32_t sw = band.strip_width;
  const uint32_t bh = band.meta.band_height;
  const uint32_t limit = strip_width_limit(bh);
  if (sw <= limit) return false;
  const double fitted = std::floor(static_cast<double>(sw) * (static_cast<double>(limit) / sw));
  const uint32_t n = std::min(std::max(saturate_u32(fitted), 1u), limit);
  // Rejects a zero limit, which also makes n 0, before the shrink divides by n.
  if (limit == 0 || bh == 0) throw BandDataError("Dimensions cibles invalides pour le downscale");
  if (band.mapped_bytes() < uint64_t(sw) * bh * 4) throw BandDataError("mmap trop petit pour la source du downscale");
  box_shrink_in_place(band.pixels(), sw, bh, n, progress, cancel);
  // Uses the width really obtained, so positions in time still match: at half width, 100 pixels
  // per second become 50 and a range start of 1000 becomes 500.
  const double r = static_cast<double>(n) / sw;
  band.meta.pixels_per_second *= r;
  band.meta.range_start = saturate_u32(std::round(band.meta.range_start * r));
  band.meta.range_end = saturate_u32(std::round(band.meta.range_end * r));
  band.strip_width = n;
  return true;
}

}  // namespace vm::video_export
