// Test doubles for the audio engine: a clock that only moves when told, a driver over an
// in-memory device world, and a render side that records what the output asked of it.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "velmaris/audio/output.hpp"
#include "velmaris/audio/playback_buffer.hpp"
#include "velmaris/audio/types.hpp"

namespace vm::audio::testing {

// The time starts an hour past the clock's epoch, so code can subtract up to an hour from it
// without reaching a negative instant. The fields are plain, so the clock belongs on one thread.
struct FakeTime {
  Instant now = Instant{} + std::chrono::hours(1);
  int sleeps = 0;
};

// Sleeping advances the fake time at once.
struct FakeClock {
  // Copies of the clock share this state: a test that keeps one copy moves the time seen by the
  // copy it handed to the code under test.
  std::shared_ptr<FakeTime> t = std::make_shared<FakeTime>();
  Instant now() const { return t->now; }
  void sleep_for(std::chrono::nanoseconds d) const {
    t->now += std::chrono::duration_cast<Instant::duration>(d);
    ++t->sleeps;
  }
  // Unlike sleep_for, this leaves `sleeps` alone, so the count reflects only waits made through
  // the clock.
  void advance(std::chrono::nanoseconds d) const { t->now += std::chrono::duration_cast<Instant::duration>(d); }
};

// FakeOutput and FakeWorld refer to each other, so the output's constructor and destructor are
// defined after the world is complete.
struct FakeWorld;

class FakeOutput final : public ActiveOutput {
 public:
  FakeOutput(std::shared_ptr<FakeWorld> world, EffectiveOutput eff);
  ~FakeOutput() override;
  const EffectiveOutput& effective() const override { return eff_; }
  std::shared_ptr<Telemetry> telemetry() const override { return tm_; }

 private:
  // Shared ownership keeps the world alive until the destructor has recorded the close.
  std::shared_ptr<FakeWorld> world_;
  EffectiveOutput eff_;
  std::shared_ptr<Telemetry> tm_ = std::make_shared<Telemetry>();
};

struct FakeWorld {
  std::vector<OutputDevice> devices;
  OutputCapabilities caps;
  // Decides each open: an error refuses it. Runs before the output is made.
  std::function<std::optional<AudioError>(const OutputSelection&)> open_gate;
  // While set, capabilities() returns it; open() does not look at it.
  std::optional<AudioError> caps_error;
  int opens = 0;      // attempts
  int open_ok = 0;    // successes
  int closes = 0;
  int enumerations = 0;
  // Not owned: an entry is valid until that output's destructor erases it.
  std::vector<FakeOutput*> live;
  // Entries stay after the output closes, so a test can still inspect its telemetry.
  std::vector<std::shared_ptr<Telemetry>> telemetries;  // of every opened output, in order
};

inline FakeOutput::FakeOutput(std::shared_ptr<FakeWorld> world, EffectiveOutput eff)
    : world_(std::move(world)), eff_(std::move(eff)) {
  // The world keeps this address, so the object must stay where it was built; open() makes it on
  // the heap.
  world_->live.push_back(this);
  world_->telemetries.push_back(tm_);
}

inline FakeOutput::~FakeOutput() {
  ++world_->closes;
  std::erase(world_->live, this);
}

// The default rate stays 48000 whatever range is passed.
inline OutputCapabilities stereo_caps(uint32_t min_rate = 44100, uint32_t max_rate = 48000) {
  OutputCapabilities c;
  c.formats.push_back(OutputFormat{2, min_rate, max_rate, 64, 4096, "f32"});
  c.default_rate = 48000;
  c.default_channels = 2;
  return c;
}

struct FakeDriver {
  // Copies of the driver share one world, so a test can script and count what an engine's own copy
  // does.
  std::shared_ptr<FakeWorld> w = std::make_shared<FakeWorld>();

  FakeDriver() { w->caps = stereo_caps(); }

  Result<std::vector<OutputDevice>> enumerate(AudioHost host) const {
    ++w->enumerations;
    return w->devices;
  }
  Result<OutputCapabilities> capabilities(const OutputSelection&) const {
    if (w->caps_error) return *w->caps_error;
    return w->caps;
  }
  // The attempt is counted before the gate runs and the success after it, so a refused open raises
  // `opens` only and leaves `live` untouched. Absent choices are filled in: with no key, rate or
  // fixed size the result is "alsa:default" at the default rate with 512 frames.
  Result<std::unique_ptr<ActiveOutput>> open(const OutputSelection& sel) const {
    ++w->opens;
    if (w->open_gate)
      if (auto e = w->open_gate(sel)) return *e;
    ++w->open_ok;
    EffectiveOutput eff;
    eff.requested = sel;
    eff.device_key = sel.device_key.value_or("alsa:default");
    eff.sample_rate = sel.sample_rate.value_or(w->caps.default_rate);
    eff.callback_frames = sel.buffer.is_fixed() ? sel.buffer.frames : 512;
    eff.channels = 2;
    return std::unique_ptr<ActiveOutput>(std::make_unique<FakeOutput>(w, std::move(eff)));
  }
};

inline OutputSelection selection(std::optional<std::string> key = "alsa:test", std::optional<uint32_t> rate = 48000,
                                 BufferRequest buffer = BufferRequest::fixed(256)) {
  OutputSelection s;
  s.host = AudioHost::Alsa;
  s.device_key = std::move(key);
  s.channels = {0, 1};
  s.sample_rate = rate;
  s.buffer = buffer;
  return s;
}

// A render side that fills every frame with a constant and records its calls.
struct RenderLog {
  // Atomics let a test read these while another thread renders.
  std::atomic<int> renders{0};
  std::atomic<int> failed_marks{0};
  std::atomic<bool> destroyed{false};
  std::atomic<size_t> last_frames{0};
  std::atomic<int64_t> last_delay{-1};  // -1: none given
  std::thread::id destroyed_on;
};

class TestPlayback final : public PlaybackCallback {
 public:
  TestPlayback(std::shared_ptr<RenderLog> log, uint32_t rate = 48000, size_t capacity = 16384, float left = 0.25f,
               float right = -0.25f)
      : log_(std::move(log)), rate_(rate), capacity_(capacity), left_(left), right_(right) {}
  ~TestPlayback() override {
    // The plain thread id is written before the atomic flag, so a reader that has seen `destroyed`
    // true may read the id.
    log_->destroyed_on = std::this_thread::get_id();
    log_->destroyed = true;
  }
  uint32_t output_rate() const noexcept override { return rate_; }
  size_t capacity() const noexcept override { return capacity_; }
  void render_at(std::span<StereoFrame> frames, std::optional<uint64_t> delay,
                 std::chrono::steady_clock::time_point) noexcept override {
    ++log_->renders;
    log_->last_frames = frames.size();
    // -1 is also the initial value; check `renders` to tell a render without delay from no render.
    log_->last_delay = delay ? static_cast<int64_t>(*delay) : -1;
    for (auto& f : frames) f = StereoFrame{left_, right_};
  }
  void mark_failed() noexcept override { ++log_->failed_marks; }

  // The floats are not atomic, so this must not overlap a render_at on another thread.
  void set_values(float l, float r) {
    left_ = l;
    right_ = r;
  }

 private:
  std::shared_ptr<RenderLog> log_;
  uint32_t rate_;
  size_t capacity_;
  float left_;
  float right_;
};

}  // namespace vm::audio::testing
