/*
 * Checks an output choice against what a device offers, and finds a device by its key. Neither
 * function falls back to another choice: they answer an error, except that an unset sample rate
 * takes the device's default.
 */
#include "velmaris/audio/selection.hpp"

#include <algorithm>

namespace vm::audio {

Status validate_selection(const OutputSelection& selection, const OutputCapabilities& caps) {
  const AudioError refused{AudioErrorCode::UnsupportedConfig, kSelectionUnsupported};
  const uint32_t rate = selection.sample_rate.value_or(caps.default_rate);
  if (rate == 0) return refused;
  if (caps.formats.empty()) return refused;
  const auto [left, right] = selection.channels;
  if (left == right) return refused;
  const uint32_t top = std::max(left, right);
  const bool fixed = selection.buffer.is_fixed();
  const uint32_t frames = selection.buffer.frames;
  if (fixed && frames == 0) return refused;
  for (const auto& f : caps.formats) {
    // Channel numbers count from zero, so the pair (2, 3) needs a format with at least 4 channels.
    if (f.channels <= top) continue;
    if (rate < f.min_rate || rate > f.max_rate) continue;
    if (fixed) {
      if (f.min_buffer && *f.min_buffer > frames) continue;
      if (f.max_buffer && *f.max_buffer < frames) continue;
    }
    return {};
  }
  return refused;
}

Result<size_t> resolve_device_index(const std::vector<std::string>& keys, const std::string& key) {
  const auto first = std::find(keys.begin(), keys.end(), key);
  if (first == keys.end()) return AudioError{AudioErrorCode::DeviceMissing, kSelectionDisconnected};
  // A second match is refused, since the key alone can't tell the two devices apart.
  if (std::find(std::next(first), keys.end(), key) != keys.end())
    return AudioError{AudioErrorCode::DeviceAmbiguous, kSelectionAmbiguous};
  return static_cast<size_t>(first - keys.begin());
}

}  // namespace vm::audio
