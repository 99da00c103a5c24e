// One period of a player session: the session's render side mixes into a stereo scratch, the
// completion chime is added, and the two channels are written into the device's interleaved
// buffer in the device's own sample format. Runs on the stream's real-time thread.
#pragma once
#include <boost/lockfree/spsc_queue.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmaris/audio/completion.hpp"

namespace vm::audio {

// The real-time half of a player session's playback chain (made by the playback session).
// Everything here runs on the output's real-time thread: no allocation, no lock.
class PlaybackCallback {
 public:
  virtual ~PlaybackCallback() = default;
  virtual uint32_t output_rate() const noexcept = 0;  // 8,000 .. 384,000 Hz
  virtual size_t capacity() const noexcept = 0;       // most frames one render may ask for
  // Clears `frames` and renders the session's mix into them. `delay_frames`: frames at the
  // output rate from the period's callback instant until its first frame is heard.
  virtual void render_at(std::span<StereoFrame> frames, std::optional<uint64_t> delay_frames,
                         std::chrono::steady_clock::time_point now) noexcept = 0;
  // Marks the render side failed exactly as it does itself when a render fails: phase "error",
  // no longer advancing, status published.
  virtual void mark_failed() noexcept = 0;
};

// Sample conversions from a float (nominal -1..1). Integer formats map NaN to their silence.
namespace convert {

namespace detail {
template <class I>
inline I saturate_float(float v) noexcept {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<float>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  if (v <= static_cast<float>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  return static_cast<I>(v);
}
}  // namespace detail

inline float f32(float x) noexcept { return x; }
inline double f64(float x) noexcept { return static_cast<double>(x); }
inline int8_t i8(float x) noexcept {
  if (std::isnan(x)) return 0;
  const float v = std::fmin(std::fmax(x * 128.0f, -128.0f), 127.0f);
  return static_cast<int8_t>(v);
}
inline uint8_t u8(float x) noexcept { return static_cast<uint8_t>(static_cast<int>(i8(x)) + 128); }
inline int16_t i16(float x) noexcept {
  if (std::isnan(x)) return 0;
  const float v = std::fmin(std::fmax(x * 32768.0f, -32768.0f), 32767.0f);
  return static_cast<int16_t>(v);
}
inline uint16_t u16(float x) noexcept { return static_cast<uint16_t>(static_cast<uint16_t>(i16(x)) ^ 0x8000u); }
inline int32_t i24(float x) noexcept {
  if (std::isnan(x)) return 0;
  const float v = std::trunc(x * 8388608.0f);
  if (v >= 8388607.0f) return 8388607;
  if (v <= -8388608.0f) return -8388608;
  return static_cast<int32_t>(v);
}
inline int32_t i32(float x) noexcept { return detail::saturate_float<int32_t>(x * 2147483648.0f); }
inline uint32_t u32(float x) noexcept { return static_cast<uint32_t>(i32(x)) + 2147483648u; }
inline int64_t i64(float x) noexcept { return detail::saturate_float<int64_t>(x * 9223372036854775808.0f); }
inline uint64_t u64(float x) noexcept {
  return static_cast<uint64_t>(i64(x)) ^ (uint64_t{1} << 63);
}

}  // namespace convert

template <class T>
using Convert = T (*)(float) noexcept;

inline constexpr uint64_t kMaxDelayNs = 2'000'000'000;

class PlaybackBuffer {
 public:
  explicit PlaybackBuffer(std::unique_ptr<PlaybackCallback> render);
  ~PlaybackBuffer();
  PlaybackBuffer(const PlaybackBuffer&) = delete;
  PlaybackBuffer& operator=(const PlaybackBuffer&) = delete;

  // One period. False when the layout is refused (the device gets silence and the render side
  // is marked failed).
  template <class T>
  bool render_with_completion(std::span<T> samples, size_t channels, uint16_t left, uint16_t right,
                              std::optional<uint64_t> delay_ns, Convert<T> conv,
                              CompletionControl& completion) noexcept;

  void mark_failed() noexcept { render_->mark_failed(); }
  PlaybackCallback& render_side() noexcept { return *render_; }
  size_t scratch_frames() const noexcept { return scratch_.size(); }

 private:
  std::unique_ptr<PlaybackCallback> render_;
  CompletionSound completion_;
  std::vector<StereoFrame> scratch_;
};

// The one-slot ring through which a closed stream hands its buffer back to the closing thread.
using ReturnRing = boost::lockfree::spsc_queue<PlaybackBuffer*, boost::lockfree::capacity<1>>;

// Frees every buffer found in the ring on the calling thread.
void drain_returned(ReturnRing& ring) noexcept;

// Holds a stream's buffer; dropping it pushes the buffer into the return ring, or frees it in
// place when the slot is taken.
class ReturningPlayback {
 public:
  ReturningPlayback(std::unique_ptr<PlaybackBuffer> buffer, std::shared_ptr<ReturnRing> ring)
      : buffer_(std::move(buffer)), ring_(std::move(ring)) {}
  ~ReturningPlayback();
  ReturningPlayback(const ReturningPlayback&) = delete;
  ReturningPlayback& operator=(const ReturningPlayback&) = delete;

  PlaybackBuffer* get() noexcept { return buffer_.get(); }
  std::unique_ptr<PlaybackBuffer> take() noexcept { return std::move(buffer_); }

 private:
  std::unique_ptr<PlaybackBuffer> buffer_;
  std::shared_ptr<ReturnRing> ring_;
};

template <class T>
bool PlaybackBuffer::render_with_completion(std::span<T> samples, size_t channels, uint16_t left,
                                            uint16_t right, std::optional<uint64_t> delay_ns,
                                            Convert<T> conv, CompletionControl& completion) noexcept {
  const T silence = conv(0.0f);
  for (auto& s : samples) s = silence;

  if (channels == 0 || samples.size() % channels != 0 || left == right || left >= channels ||
      right >= channels || samples.size() / channels > scratch_.size()) {
    render_->mark_failed();
    return false;
  }
  const size_t frames = samples.size() / channels;

  std::optional<uint64_t> delay_frames;
  if (delay_ns && *delay_ns <= kMaxDelayNs)
    delay_frames = *delay_ns * static_cast<uint64_t>(render_->output_rate()) / 1'000'000'000u;

  const auto now = std::chrono::steady_clock::now();
  render_->render_at(std::span<StereoFrame>(scratch_.data(), frames), delay_frames, now);
  if (frames == 0) return true;

  for (size_t i = 0; i < frames; ++i) {
    const StereoFrame c = completion_.next_frame(completion);
    float l = scratch_[i].left;
    if (c.left != 0.0f) l = std::fmin(1.0f, std::fmax(-1.0f, l + c.left));
    samples[i * channels + left] = conv(l);
    float r = scratch_[i].right;
    if (c.right != 0.0f) r = std::fmin(1.0f, std::fmax(-1.0f, r + c.right));
    samples[i * channels + right] = conv(r);
  }
  return true;
}

}  // namespace vm::audio
