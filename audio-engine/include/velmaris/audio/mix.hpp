// The mixer: a bound mix plan and the PCM decoded for it become stereo output frames. A
// `Renderer` is built from a plan on the session thread with every per-source state it needs;
// `render` then runs on the real-time thread and allocates nothing. Per source it applies a
// smoothed gain and pan, an optional breakpoint envelope (with a smoothed replacement) and a
// smoothed master level; it never clamps (the limiter does).
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "velmaris/audio/completion.hpp"
#include "velmaris/audio/pcm_cache.hpp"
#include "velmaris/audio/result.hpp"

namespace vm::audio {

inline constexpr size_t kMaxEnvelopePoints = 65'536;
inline constexpr size_t kMaxPlanSources = 4'096;
inline constexpr uint64_t kMaxRendererCapacity = 1'048'576;

// One envelope breakpoint: a timeline frame at the output rate and a linear gain 0..4.
struct EnvPoint {
  uint64_t frame = 0;
  float gain = 1.0f;
  bool operator==(const EnvPoint&) const = default;
};
using Envelope = std::shared_ptr<const std::vector<EnvPoint>>;

// At most 65,536 points, gains finite within 0..4 (-0 passes), frames never decreasing. The
// voice-over render applies the same rule to the envelopes it receives.
bool valid_envelope(std::span<const EnvPoint> points);
namespace mix {
using vm::audio::valid_envelope;
}

struct MixSource {
  Envelope envelope;  // shared between plans; compared by identity
  uint64_t start = 0;   // timeline frame where the placement begins
  uint64_t offset = 0;  // source frame played at `start`
  uint64_t length = 0;
  uint32_t source = 0;  // PCM stream identifier, unique within a plan
  float gain = 1.0f;
  float pan = 0.0f;
};

struct MixPlan {
  std::vector<MixSource> sources;
  uint64_t generation = 1;
  uint64_t end = 0;  // timeline frame where the plan ends
  uint32_t rate = 48'000;
  float gain = 1.0f;
  bool muted = false;
};

// Decoding of a source reached the end of its medium at source frame `end`.
struct SourceEnd {
  uint64_t generation = 0;
  uint64_t end = 0;
  uint32_t source = 0;
};

struct Ramp {
  double value = 0, target = 0, step = 0;
  uint32_t remaining = 0;

  void advance() noexcept {
    if (remaining == 0) return;
    --remaining;
    if (remaining == 0)
      value = target;
    else
      value += step;
  }
  // As `n` single advances.
  void advance_by(uint64_t n) noexcept {
    if (n == 0 || remaining == 0) return;
    if (n >= remaining) {
      remaining = 0;
      value = target;
    } else {
      value += step * static_cast<double>(n);
      remaining -= static_cast<uint32_t>(n);
    }
  }
  void start_to(double to, uint32_t frames) noexcept {
    target = to;
    remaining = frames;
    step = (to - value) / static_cast<double>(frames);
  }
  void set(double v) noexcept {
    value = target = v;
    step = 0;
    remaining = 0;
  }
};

struct EnvState {
  uint64_t cursor = 0;
  uint64_t next = 0;
  double value = 1.0;
  double previous = 0.0;
  uint32_t remaining = 0;
};

enum class MixStatus : uint8_t { Ok, TooLong, PositionOverflow };

struct MixResult {
  uint64_t frames = 0;
  MixStatus status = MixStatus::Ok;
  bool starved = false;
  bool ok() const { return status == MixStatus::Ok; }
};

inline constexpr const char* kInvalidMixPlan = "Plan de mixage invalide.";

class Renderer {
 public:
  static Result<Renderer> with_capacity(MixPlan plan, uint64_t capacity);

  // Renders frames [position, position + frames) into out[0..frames); real-time safe.
  MixResult render(const PcmCache& pcm, std::span<const SourceEnd> ends, uint64_t position, StereoFrame* out,
                   uint64_t frames) noexcept;
  // Whether some checked source lacks PCM for part of [from, to) and has not ended there.
  bool starved(const PcmCache& pcm, std::span<const SourceEnd> ends, uint64_t from, uint64_t to) const noexcept;
  // Rebuilds the active list for the ranges the session is about to play.
  void restrict(uint64_t from, uint64_t to, const std::pair<uint64_t, uint64_t>* second);
  // Plays source `i` as silence and never waits for its PCM: its decoder has not delivered yet,
  // and the others need not wait for it (a later render of the same plan brings it in).
  void hold_silent(size_t i) { silent_[i] = 1; }
  bool held_silent(size_t i) const { return silent_[i] != 0; }
  // Carries the playing renderer's levels into a new renderer of the same plan; true when the
  // two plans have the same placements (swap without crossfade).
  static bool inherit_levels(Renderer& fresh, Renderer& old) noexcept;

  const MixPlan& plan() const { return plan_; }
  Ramp& master() { return master_; }
  const Ramp& master() const { return master_; }
  const std::vector<size_t>& active() const { return active_; }
  uint32_t ramp_frames() const { return ramp_frames_; }
  uint64_t rendered() const { return rendered_; }
  const std::pair<Ramp, Ramp>& ramps(size_t i) const { return ramps_[i]; }

 private:
  Renderer() = default;
  bool source_starved(size_t i, const PcmCache& pcm, std::span<const SourceEnd> ends, uint64_t from,
                      uint64_t to) const noexcept;
  double envelope_at(size_t i, uint64_t n) noexcept;

  MixPlan plan_;
  std::vector<std::pair<Ramp, Ramp>> ramps_;
  std::vector<const PcmBlock*> blocks_;
  std::vector<EnvState> envelopes_;
  std::vector<size_t> active_;
  std::vector<uint64_t> stamps_;
  std::vector<uint8_t> silent_;
  Ramp master_;
  uint64_t capacity_ = 1;
  std::pair<uint64_t, uint64_t> window_{0, UINT64_MAX};
  std::pair<uint64_t, uint64_t> second_window_{0, 0};
  uint64_t rendered_ = 0;
  uint32_t ramp_frames_ = 1;
};

// The left and right gains of a source: panning attenuates only the opposite channel.
std::pair<double, double> channel_gains(float gain, float pan);

}  // namespace vm::audio
