/*
 * Holds stereo samples within -1 to 1 by lowering the gain ahead of peaks and letting it rise back
 * slowly. Each chunk goes through three passes: the gain each frame needs, the lowest need within
 * the next k_ frames, then the smoothed gain applied in place. Gain and averaging window carry
 * over between calls, but the look-ahead ends with the chunk.
 */
#include "velmaris/audio/limiter.hpp"

#include <algorithm>
#include <cmath>

namespace vm::audio {

Limiter::Limiter(uint32_t rate, uint64_t capacity)
    : required_(capacity, 1.0),
      target_(capacity, 1.0),
      deque_(capacity, 0),
      capacity_(capacity),
      k_(std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(0.002 * rate)))),
      release_(1.0 - std::exp(-1.0 / (0.08 * static_cast<double>(rate)))) {
  window_.assign(k_ + 1, 1.0);
  window_sum_ = static_cast<double>(k_ + 1);
}

void zero_non_finite(StereoFrame* out, uint64_t frames) noexcept {
  for (uint64_t i = 0; i < frames; ++i) {
    if (!std::isfinite(out[i].left)) out[i].left = 0.0f;
    if (!std::isfinite(out[i].right)) out[i].right = 0.0f;
  }
}

void Limiter::process(StereoFrame* out, uint64_t frames) noexcept {
  while (frames > 0) {
    const uint64_t n = std::min(frames, capacity_);
    chunk(out, n);
    out += n;
    frames -= n;
  }
}

void Limiter::chunk(StereoFrame* out, uint64_t frames) noexcept {
  bool over = false;
  for (uint64_t i = 0; i < frames; ++i) {
    const float l = std::fabs(out[i].left), r = std::fabs(out[i].right);
    const float peak = std::isnan(l) ? r : std::isnan(r) ? l : std::max(l, r);
    if (peak > 1.0f) {
      required_[i] = 1.0 / static_cast<double>(peak);
      over = true;
    } else {
      required_[i] = 1.0;
    }
  }
  // Skipping is sound only while the window holds nothing but ones, because writing further ones
  // would not change it.
  if (!over && gain_ == 1.0 && window_below_ == 0) return;

  // target[i] = min(required[i .. i + K]) within the chunk, by a monotonic deque walked backwards.
  uint64_t head = 0, tail = 0;
  // With k_ = 2 and needs 1, 1, 1, 0.5 the targets become 1, 0.5, 0.5, 0.5.
  for (uint64_t j = frames; j-- > 0;) {
    while (tail > head && required_[deque_[tail - 1]] >= required_[j]) --tail;
    deque_[tail++] = j;
    while (deque_[head] > j + k_) ++head;
    target_[j] = required_[deque_[head]];
  }
  // The deque grows downwards in index order only through `tail`; it never holds more than the
  // chunk's frames, so the capacity-sized array suffices.

  const double size = static_cast<double>(k_ + 1);
  for (uint64_t i = 0; i < frames; ++i) {
    const double t = target_[i];
    // Gain drops at once but recovers by a fraction per frame; the snap to 1.0 lets window_below_
    // reach zero again.
    if (gain_ > t)
      gain_ = t;
    else if (1.0 - gain_ < 1e-6 && t == 1.0)
      gain_ = 1.0;
    else
      gain_ += (t - gain_) * release_;
    const double old = window_[window_index_];
    window_[window_index_] = gain_;
    window_index_ = (window_index_ + 1) % (k_ + 1);
    window_sum_ += gain_ - old;
    window_below_ += (gain_ < 1.0 ? 1 : 0);
    window_below_ -= (old < 1.0 ? 1 : 0);
    // Resetting the sum here discards rounding error built up by the running additions.
    if (window_below_ == 0) {
      window_sum_ = size;
      continue;
    }
    const float g = static_cast<float>(std::min(window_sum_ / size, gain_));
    out[i].left = std::clamp(out[i].left * g, -1.0f, 1.0f);
    out[i].right = std::clamp(out[i].right * g, -1.0f, 1.0f);
  }
}

}  // namespace vm::audio
