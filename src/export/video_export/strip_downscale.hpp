// FFmpeg reads the band strip as one raw frame, and a frame's size is bounded: a strip wider
// than the limit for its height is shrunk horizontally, in place in its mapping, with a box
// filter, and the band geometry is rescaled so the band scrolls at the same speed in time.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "export/video_export/band_data.hpp"

namespace vm::video_export {

// The widest strip FFmpeg takes for a band height (827,844 for 180 rows). The interface computes
// the same bound to cut long exports into chunks.
uint32_t strip_width_limit(uint32_t band_height);

using DownscaleProgress = std::function<void(uint32_t rows_done, uint32_t total_rows)>;

// Shrinks the strip to the limit when it is wider (progress after every 200 rows and the last
// one); false when it already fits. Throws BandDataError "Dimensions cibles invalides pour le
// downscale", "mmap trop petit pour la source du downscale", or "cancelled" when `cancel` is
// raised between rows.
bool downscale_strip_if_needed(BandWriter& band, const DownscaleProgress& progress,
                               const std::atomic<bool>* cancel = nullptr);

// The shrink itself, exposed for tests: the SW × BH image at the start of `pixels` becomes the
// N × BH image packed at the same place.
void box_shrink_in_place(uint8_t* pixels, uint32_t source_width, uint32_t height, uint32_t target_width,
                         const DownscaleProgress& progress, const std::atomic<bool>* cancel);

}  // namespace vm::video_export
