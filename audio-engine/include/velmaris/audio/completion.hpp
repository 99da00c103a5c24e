// The completion chime: the recording built into the engine, the per-stream player that turns it
// into output frames at the stream's rate, and the control through which other threads start,
// cancel and suppress it while the real-time callback plays it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vm::audio {

struct StereoFrame {
  float left = 0;
  float right = 0;
  bool operator==(const StereoFrame&) const = default;
};

// Layout of the embedded WAV (also served by the interface as "/completion.wav"): 44,100 Hz,
// stereo, 24-bit signed little-endian PCM starting at a fixed offset.
inline constexpr size_t kCompletionFileBytes = 294396;
inline constexpr size_t kCompletionDataOffset = 690;
inline constexpr size_t kCompletionDataBytes = 293706;
inline constexpr size_t kCompletionFrames = kCompletionDataBytes / 6;  // 48,951
inline constexpr uint32_t kCompletionSourceRate = 44100;
inline constexpr float kCompletionGain = 0.5f;

// The whole embedded file, and its PCM bytes.
std::span<const uint8_t> completion_wav();
std::span<const uint8_t> completion_pcm();

// Shared between the control side and one stream's callback; all fields atomic.
struct CompletionControl {
  std::atomic<uint64_t> cancel_count{0};
  std::atomic<bool> trigger{false};
  std::atomic<bool> recording_suppression{false};
  std::atomic<bool> playing_suppression{false};

  // Stops a sound that plays and drops a request not yet taken.
  void cancel() noexcept {
    trigger.store(false);
    cancel_count.fetch_add(1);
  }
  bool suppressed() const noexcept {
    return recording_suppression.load(std::memory_order_acquire) ||
           playing_suppression.load(std::memory_order_acquire);
  }
  // Asks for the sound unless a suppression flag is set; answers whether it asked.
  bool request() noexcept {
    if (suppressed()) return false;
    trigger.store(true);
    return true;
  }
};

// The player; lives in one stream's callback state and is touched by that callback alone.
class CompletionSound {
 public:
  explicit CompletionSound(uint32_t output_rate);

  // The sound's contribution to the next output frame; (0, 0) when nothing plays.
  StereoFrame next_frame(CompletionControl& control) noexcept;

  bool playing() const noexcept { return playing_; }
  double step() const noexcept { return step_; }

 private:
  bool playing_ = false;
  double position_ = 0;
  const uint8_t* data_;
  size_t size_;
  double step_;
  uint64_t seen_cancel_ = 0;
};

}  // namespace vm::audio
