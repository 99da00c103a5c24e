// The data callback of every output stream: measures the period's output delay, fills the
// device buffer with silence, and then has the session's playback buffer render the period, or
// (without a session) plays the one-second test tone and the completion chime itself. Once the
// output has a failure recorded it only writes silence.
#pragma once
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <span>

#include "velmaris/audio/completion.hpp"
#include "velmaris/audio/latency.hpp"
#include "velmaris/audio/playback_buffer.hpp"

namespace vm::audio {

inline constexpr double kToneRadiansPerFrameAtOneHz = 2764.601535159018;  // 2π × 440
inline constexpr float kToneAmplitude = 0.05f;

template <class T>
class CallbackState {
 public:
  CallbackState(std::shared_ptr<Telemetry> telemetry, size_t channels, uint32_t rate, uint16_t left,
                uint16_t right, Convert<T> conv, std::unique_ptr<ReturningPlayback> playback = nullptr)
      : completion_(rate),
        playback_(std::move(playback)),
        telemetry_(std::move(telemetry)),
        channels_(channels),
        rate_(rate),
        left_(left),
        right_(right),
        conv_(conv) {}

  // One device period; `buffer` is the interleaved buffer of the period.
  void process(std::span<T> buffer, StreamInstant callback, StreamInstant playback) noexcept {
    Telemetry& tm = *telemetry_;
    if (tm.test_tone.exchange(false)) {
      tone_position_ = 0;
      tone_left_ = rate_;
    }
    const std::optional<uint64_t> delay = meter_.measure(callback, playback);
    if (delay) tm.record_latency(*delay);
    const bool failed = tm.failed();
    const T silence = conv_(0.0f);
    std::fill(buffer.begin(), buffer.end(), silence);

    PlaybackBuffer* pb = playback_ ? playback_->get() : nullptr;
    if (!pb) {
      if (failed) return;
      const size_t frames = buffer.size() / channels_;
      const float fade = std::max(static_cast<float>(rate_) * 0.005f, 1.0f);
      for (size_t i = 0; i < frames; ++i) {
        float t = 0.0f;
        if (tone_left_ > 0) {
          const float gain = std::min({static_cast<float>(tone_position_) / fade, 1.0f,
                                       static_cast<float>(tone_left_) / fade});
          t = static_cast<float>(std::sin(static_cast<double>(tone_position_) * kToneRadiansPerFrameAtOneHz /
                                          static_cast<double>(rate_))) *
              kToneAmplitude * gain;
          ++tone_position_;
          --tone_left_;
        }
        const StereoFrame c = completion_.next_frame(tm.completion);
        buffer[i * channels_ + left_] = conv_(std::min(1.0f, std::max(-1.0f, t + c.left)));
        buffer[i * channels_ + right_] = conv_(std::min(1.0f, std::max(-1.0f, t + c.right)));
      }
      return;
    }
    if (failed) {
      pb->mark_failed();
      return;
    }
    if (!pb->render_with_completion<T>(buffer, channels_, left_, right_, delay, conv_, tm.completion))
      tm.raise_failure(OutputFailure::DriverError);
  }

  const Telemetry& telemetry() const noexcept { return *telemetry_; }
  uint32_t tone_frames_left() const noexcept { return tone_left_; }

 private:
  DelayMeter meter_;
  CompletionSound completion_;
  std::unique_ptr<ReturningPlayback> playback_;
  std::shared_ptr<Telemetry> telemetry_;
  size_t channels_;
  uint32_t rate_;
  uint32_t tone_position_ = 0;
  uint32_t tone_left_ = 0;
  uint16_t left_;
  uint16_t right_;
  Convert<T> conv_;
};

}  // namespace vm::audio
