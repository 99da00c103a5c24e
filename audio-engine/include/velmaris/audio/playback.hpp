// The two halves of a playback session. `PlaybackProducer` lives on the session thread: it
// admits plan generations, publishes prepared renders and sends control commands.
// `playback::PlaybackCallback` lives inside the output's real-time callback: each period it
// drains the commands, mixes, resamples, limits and publishes the clock. They share no lock: a
// 32-command ring, the 3-slot render pool, one atomic generation counter and the sequence-locked
// `Status` clock are their only links. The real-time half never allocates, frees, locks or waits.
#pragma once
#include <array>
#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "velmaris/audio/limiter.hpp"
#include "velmaris/audio/playback_buffer.hpp"
#include "velmaris/audio/resource_pool.hpp"
#include "velmaris/audio/tempo.hpp"

namespace vm::audio {

// The numbers matter because the phase crosses threads as a `uint64_t` in `Status`, where the
// initial 0 must read as `Preparing`.
enum class PlaybackPhase : uint8_t { Preparing = 0, Paused = 1, Playing = 2, Buffering = 3, Ended = 4, Error = 5 };

enum class StartOutcome : uint8_t { None = 0, Joined = 1, Stale = 2, Bounds = 3, Pcm = 4, Latency = 5 };

namespace playback {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr uint64_t kMaxCapacity = 16'384;
// Used as a compile-time capacity, so the ring keeps its entries inside the object and pushing
// allocates nothing. A push into a full ring fails and overwrites nothing.
inline constexpr size_t kCommandRing = 32;
// The callback can hold two renders at once, `current_` and `outgoing_`, which leaves one slot for
// the session to prepare the next.
inline constexpr uint64_t kRenderSlots = 3;
inline constexpr size_t kHistoryEntries = 8'192;
// Stands for "no audible frame" where an optional cannot be stored, as in the atomic `audible_`. A
// real frame must therefore never take this value.
inline constexpr uint64_t kUnknownFrame = UINT64_MAX;

enum class Control : uint8_t { Play = 0, Pause, VideoReady, VideoAnchor, Loop, StopAt, Gain, SyncTempo };

// A flat record in which `kind` tells which payload counts. Its fields are all held inline, so
// copying one through the ring allocates nothing.
struct ControlCommand {
  Control kind = Control::Play;
  bool ready = false;                                // VideoReady
  uint64_t frame = 0;                                // VideoAnchor
  Instant at{};                                      // VideoAnchor
  std::optional<std::pair<uint64_t, uint64_t>> loop;  // Loop
  std::optional<uint64_t> stop;                      // StopAt
  float gain = 1.0f;                                 // Gain
  double factor = 1.0;                               // SyncTempo

  // The other fields keep their defaults, so read a payload only after checking `kind`. For
  // example, `video_anchor(4800, t)` still carries `gain` 1.0 and `factor` 1.0, and neither is a
  // request to change them.
  static ControlCommand of(Control k) {
    ControlCommand c;
    c.kind = k;
    return c;
  }
  static ControlCommand play() { return of(Control::Play); }
  static ControlCommand pause() { return of(Control::Pause); }
  static ControlCommand video_ready(bool r) {
    ControlCommand c = of(Control::VideoReady);
    c.ready = r;
    return c;
  }
  static ControlCommand video_anchor(uint64_t frame, Instant at) {
    ControlCommand c = of(Control::VideoAnchor);
    c.frame = frame;
    c.at = at;
    return c;
  }
  static ControlCommand set_loop(std::optional<std::pair<uint64_t, uint64_t>> l) {
    ControlCommand c = of(Control::Loop);
    c.loop = l;
    return c;
  }
  static ControlCommand stop_at(std::optional<uint64_t> s) {
    ControlCommand c = of(Control::StopAt);
    c.stop = s;
    return c;
  }
  static ControlCommand set_gain(float g) {
    ControlCommand c = of(Control::Gain);
    c.gain = g;
    return c;
  }
  static ControlCommand sync_tempo(double f) {
    ControlCommand c = of(Control::SyncTempo);
    c.factor = f;
    return c;
  }
};

// One entry type serves both installs and controls, so a single first-in, first-out ring keeps
// their relative order. `install` selects which group of fields is meaningful.
struct Command {
  bool install = false;
  // control
  ControlCommand control;
  uint64_t generation = 0;
  Instant sent{};
  // install
  uint64_t render = 0;
  uint32_t slot = 0;
  uint64_t start = 0;
  bool play = false;
};

using CommandRing = boost::lockfree::spsc_queue<Command, boost::lockfree::capacity<kCommandRing>>;

struct ClockReading {
  std::optional<uint64_t> audible;
  PlaybackPhase phase = PlaybackPhase::Preparing;
  uint64_t generation = 0;
  uint64_t position = 0;
  uint64_t underruns = 0;
  StartOutcome start_outcome = StartOutcome::None;
  int64_t start_shift = 0;
  uint64_t loop_iteration = 0;
  double speed = 1.0;
  double clock_age = 0;  // seconds
  bool advancing = false;
};

// The sequence-locked clock written by the callback.
class Status {
 public:
  // `started_` is not atomic although both threads may read it through `started()`, so it must
  // stay fixed after construction.
  Status() : started_(std::chrono::steady_clock::now()) {}
  // The full set of values for one `publish` call. Passing them together lets a reader get a
  // position, phase and generation that belong to the same moment.
  struct Fields {
    uint64_t clock_ns = 0;
    bool advancing = false;
    uint64_t generation = 0;
    uint64_t position = 0;
    uint64_t audible = kUnknownFrame;
    uint64_t phase = 0;
    uint64_t underruns = 0;
    double speed = 1.0;
    uint64_t loop_iteration = 0;
    uint64_t start_outcome = 0;
    int64_t start_shift = 0;
  };
  // A sequence lock of this kind allows one writer at a time, so this belongs to the output's
  // real-time thread alone.
  void publish(const Fields& f) noexcept;
  std::optional<ClockReading> read_clock() const noexcept;
  // The period lies outside `Fields` and the sequence lock, so it may come from a different moment
  // than a clock reading taken beside it.
  void set_period(uint64_t frames) noexcept { period_.store(frames); }
  uint64_t period() const noexcept { return period_.load(); }
  Instant started() const noexcept { return started_; }

 private:
  // Each field is atomic so that a read overlapping a write is not a data race, but that alone
  // does not make the fields agree. The sequence number is what ties them to one publication.
  std::atomic<uint64_t> seq_{0};
  std::atomic<uint64_t> clock_ns_{0};
  std::atomic<uint64_t> advancing_{0};
  std::atomic<uint64_t> generation_{0};
  std::atomic<uint64_t> position_{0};
  std::atomic<uint64_t> audible_{kUnknownFrame};
  std::atomic<uint64_t> phase_{0};
  std::atomic<uint64_t> underruns_{0};
  // Holds the bit pattern of a double, so convert with a bit cast. A numeric cast of 1.0 would
  // store the integer 1, which read back as bits is a tiny number close to zero.
  std::atomic<uint64_t> speed_{0x3ff0000000000000ull};  // 1.0
  std::atomic<uint64_t> loop_iteration_{0};
  std::atomic<uint64_t> start_outcome_{0};
  // The signed shift is kept in unsigned form: -1 is stored as `UINT64_MAX` and converts back to
  // -1 as an `int64_t`.
  std::atomic<uint64_t> start_shift_{0};
  std::atomic<uint64_t> period_{0};
  Instant started_;
};

// Runs of consecutive output frames and where they were on the timeline.
struct HistoryEntry {
  uint64_t loop_iteration = 0;
  uint64_t first = 0;
  uint64_t frames = 0;
  // Fractional, because at a speed other than 1 an output frame can fall between two timeline
  // frames: at speed 1.25, three output frames cover 3.75 timeline frames.
  double start = 0;
  double speed = 1;
  uint64_t generation = 0;
  bool advancing = false;
};

class History {
 public:
  // Creates all 8,192 entries up front, since `push` serves the real-time thread and must not make
  // the vector grow.
  History() : ring_(kHistoryEntries) {}
  void push(const HistoryEntry& e) noexcept;
  // The timeline frame heard at output frame `frame` for `generation`, with its entry.
  std::optional<std::pair<uint64_t, HistoryEntry>> position(uint64_t frame, uint64_t generation) noexcept;
  // `ring_.size()` would not do here: it is already 8,192 before the first push.
  size_t size() const { return count_; }

 private:
  std::vector<HistoryEntry> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
};

// This declaration must come before the friend declaration in `PlaybackProducer`. Without it the
// name would resolve to the abstract `vm::audio::PlaybackCallback`, and the friend would be a
// function with another return type.
class PlaybackCallback;

class PlaybackProducer {
 public:
  Result<void> reserve(uint64_t generation);
  // `sent` dates the command (the session passes the current instant; tests a virtual one).
  Result<void> send(uint64_t generation, const ControlCommand& control, Instant sent = std::chrono::steady_clock::now());
  Result<void> install(PreparedRender prepared, uint64_t start, bool play);
  void collect();
  // Answers 0 until `set_period` has been called, so do not divide by it unchecked.
  uint64_t period() const { return status_->period(); }
  std::optional<ClockReading> snapshot() const { return status_->read_clock(); }
  const std::shared_ptr<Status>& status() const { return status_; }
  uint64_t generation() const { return generation_->load(); }
  uint32_t rate() const { return rate_; }

 private:
  friend Result<std::pair<PlaybackProducer, std::unique_ptr<PlaybackCallback>>> playback_with(
      uint32_t, uint64_t, uint64_t, double, double);
  // Sets only `renders_`. The friend `playback_with` must fill in the shared pointers and the rate
  // before handing the producer out, because `period()`, `snapshot()` and `generation()`
  // dereference them without a check.
  PlaybackProducer(RenderProducer r) : renders_(std::move(r)) {}
  RenderProducer renders_;
  // The links are shared pointers, so either half can be destroyed first without leaving the other
  // with a dangling ring, counter or clock.
  std::shared_ptr<CommandRing> ring_;
  std::shared_ptr<std::atomic<uint64_t>> generation_;
  std::shared_ptr<Status> status_;
  uint32_t rate_ = 0;
};

class PlaybackCallback final : public vm::audio::PlaybackCallback {
 public:
  uint32_t output_rate() const noexcept override { return rate_; }
  size_t capacity() const noexcept override { return static_cast<size_t>(capacity_); }
  // `PlaybackBuffer` calls this once per accepted period, even when `frames` is empty. `latency`
  // is empty when the device gave no delay or one above two seconds; otherwise it is in output
  // frames, so 10,000,000 ns at 48,000 Hz arrives as 480.
  void render_at(std::span<StereoFrame> frames, std::optional<uint64_t> latency, Instant now) noexcept override;
  // `PlaybackBuffer` calls this instead of `render_at` when it refuses a period's layout. It has
  // to publish by itself, or the session would keep reading the clock of the last good period.
  void mark_failed() noexcept override;

  // For tests of the two building blocks.
  MixResult render_mix(uint64_t position, StereoFrame* out, uint64_t frames) noexcept;
  uint64_t tail(uint64_t position, StereoFrame* out, uint64_t frames) noexcept;
  // This accessor and those below read plain members without synchronisation. Other threads must
  // use the `Status` clock instead.
  PlaybackPhase phase() const { return phase_; }
  uint64_t position() const { return position_; }
  uint32_t fade_in_frames() const { return fade_in_frames_; }
  uint32_t fade_out_frames() const { return fade_out_frames_; }
  uint64_t limiter_look_ahead() const { return limiter_.look_ahead(); }
  const Tempo& tempo() const { return tempo_; }

 private:
  friend Result<std::pair<PlaybackProducer, std::unique_ptr<PlaybackCallback>>> playback_with(uint32_t, uint64_t,
                                                                                             uint64_t, double, double);
  // The pool has only three slots to reuse, so the slot number alone cannot tell a render from a
  // later one in the same place; `id` does.
  struct Handle {
    uint64_t id = 0;
    uint32_t slot = 0;
  };
  PlaybackCallback(uint32_t rate, uint64_t capacity, RenderConsumer renders);
  // Must not destroy the render itself, since freeing memory is forbidden on this thread.
  void retire(std::optional<Handle>& h) noexcept;
  void publish(Instant now, std::optional<uint64_t> latency) noexcept;
  void apply(const Command& c, bool was_playing, std::optional<uint64_t> audible, Instant now) noexcept;
  void join(Instant now, std::optional<uint64_t> latency, uint64_t frames) noexcept;
  void stop_here() noexcept;
  void wrap() noexcept;
  // Produces one step of the playing loop into out; answers the frames produced, or nullopt when
  // PCM was missing or the mixer failed (phase set).
  std::optional<uint64_t> step(StereoFrame* out, uint64_t n, uint64_t segment_end, double factor,
                               uint64_t output_at) noexcept;
  std::optional<uint64_t> resample(StereoFrame* out, uint64_t n, double ratio, uint64_t segment_end,
                                   uint64_t output_at) noexcept;
  std::optional<uint64_t> direct(StereoFrame* out, uint64_t n, uint64_t segment_end, uint64_t output_at) noexcept;
  // `MixResult::ok()` looks at `status` only, so a result can be ok and still have `starved` set;
  // the two need separate checks.
  bool failed_mix(const MixResult& r) noexcept;

  std::optional<Handle> current_, outgoing_;
  bool loop_active_ = false;
  uint64_t loop_start_ = 0, loop_end_ = 0;
  std::optional<uint64_t> stop_at_;
  std::optional<uint64_t> latency_;
  PlaybackPhase phase_ = PlaybackPhase::Preparing;
  StartOutcome start_outcome_ = StartOutcome::None;
  int64_t start_shift_ = 0;
  RenderConsumer renders_;
  Instant sync_deadline_;
  // The frame and instant of a `VideoAnchor` command, kept as a pair because neither means
  // anything without the other.
  std::optional<std::pair<uint64_t, Instant>> pending_anchor_;
  Tempo tempo_;
  std::shared_ptr<CommandRing> commands_;
  std::shared_ptr<std::atomic<uint64_t>> generation_;
  std::shared_ptr<Status> status_;
  // Has to reach its full size before the first period, as resizing it during a render would
  // allocate.
  std::vector<StereoFrame> scratch_;
  History history_;
  Limiter limiter_;
  uint64_t applied_generation_ = 0;
  uint64_t position_ = 0;
  uint64_t plan_end_ = 0;
  // Has no default value, like `crossfade_frames_` and `rate_` below, so the constructor must set
  // all three.
  uint64_t capacity_;
  uint64_t output_frames_ = 0;
  uint64_t underruns_ = 0;
  double sync_factor_ = 1.0;
  uint64_t loop_iteration_ = 0;
  uint64_t preroll_ = 0;
  uint32_t crossfade_remaining_ = 0;
  uint32_t crossfade_frames_;
  uint32_t rate_;
  float gain_ = 1.0f;
  uint32_t fade_in_remaining_ = 0;
  uint32_t fade_in_frames_ = 0, fade_out_frames_ = 0;
  bool wants_play_ = false;
  bool video_ready_ = false;
  bool tail_armed_ = false;
  bool stepped_ = false;  // the current playing step produced frames through the resampler
};

inline constexpr const char* kInvalidPlaybackCapacity = "Capacité de lecture invalide.";
inline constexpr const char* kRingFull = "La file de lecture est pleine.";

// Both halves have private constructors and are made together here, so they share the same ring,
// generation counter and clock. The callback comes as a `unique_ptr`, which converts to the base
// pointer `PlaybackBuffer` takes ownership of.
Result<std::pair<PlaybackProducer, std::unique_ptr<PlaybackCallback>>> playback_with(uint32_t rate, uint64_t capacity,
                                                                                     uint64_t pool_capacity,
                                                                                     double fade_in, double fade_out);

}  // namespace playback

using playback::PlaybackProducer;
using playback::playback_with;

}  // namespace vm::audio
