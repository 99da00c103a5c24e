// The state machine of the engine's own output: the output the user chose, held open while no
// native player owns the device; the test tone and completion sound on it; its latency report;
// recovery after a failure. Runs on the control worker's thread alone, so it takes no lock; the
// only shared fields are the handles' generation counter and the outputs' telemetry atomics.
#pragma once
#include <atomic>
#include <chrono>
#include <concepts>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "velmaris/audio/output.hpp"
#include "velmaris/audio/result.hpp"
#include "velmaris/audio/selection.hpp"
#include "velmaris/audio/types.hpp"

namespace vm::audio {

// Runs one output at a time through open, report, recover and close, next to a short-lived output
// that exists for a chime alone. A new choice passes the lock check, releases the held output, is
// matched against the device's capabilities and is opened, with the generation compared again
// around the slow steps so a replaced choice is dropped. Failures flagged in the telemetry are
// acted on in snapshot(), so recovery and the expiry of the temporary output depend on it being
// called. Recording and player flags block changes, and starting either one releases the held
// output.
inline constexpr const char* kTakeInProgress = "Terminez la prise avant de changer la sortie audio.";
inline constexpr const char* kPlayerInProgress = "Arrêtez le lecteur avant de changer la sortie audio.";
inline constexpr const char* kChoiceReplaced = "Ce choix audio a été remplacé.";
inline constexpr const char* kNoOutputHeld = "Choisissez d’abord une sortie disponible.";
inline constexpr const char* kCloseVideoTest = "Fermez le test vidéo avant de démarrer une prise.";

inline constexpr auto kTemporaryOutputLife = std::chrono::milliseconds(1500);
inline constexpr float kCompletionMaxAgeSeconds = 2.0f;

// What the control worker calls; one implementation per driver and clock.
class ControllerApi {
 public:
  virtual ~ControllerApi() = default;
  virtual Result<std::vector<OutputDevice>> enumerate(AudioHost host) = 0;
  virtual Result<OutputCapabilities> capabilities(const OutputSelection& selection) = 0;
  virtual Result<AudioState> configure(const OutputSelection& selection, uint64_t generation) = 0;
  // Not a plain read: it can close an expired temporary output and reopen a failed one, hence not
  // const.
  virtual AudioState snapshot() = 0;
  virtual Status test_output() = 0;
  // Success does not mean a sound will play; a request that comes too late or at a bad moment is
  // dropped without an error.
  virtual Status completion_sound(const OutputSelection& selection, Instant requested_at) = 0;
  virtual Status close(uint64_t generation) = 0;
  virtual Status set_recording(bool active) = 0;
  virtual Status set_playback_active(bool active) = 0;
  virtual void set_project_playback(bool active) = 0;
};

// The device side the controller is generic over, bound at compile time: the ALSA driver, or a
// fake in tests. `open` opens an output without a player session (silence, test tone, chime).
template <class D>
concept OutputDriver = requires(const D& d, AudioHost host, const OutputSelection& selection) {
  { d.enumerate(host) } -> std::same_as<Result<std::vector<OutputDevice>>>;
  { d.capabilities(selection) } -> std::same_as<Result<OutputCapabilities>>;
  { d.open(selection) } -> std::same_as<Result<std::unique_ptr<ActiveOutput>>>;
};

// Clock: now() -> Instant, sleep_for(duration). `Controller` (alsa.hpp) is this over the ALSA
// driver and the steady clock.
template <OutputDriver Driver, class Clock = SteadyClock>
class BasicController final : public ControllerApi {
 public:
  explicit BasicController(std::shared_ptr<std::atomic<uint64_t>> shared_generation, Driver driver = {},
                           Clock clock = {})
      : shared_generation_(std::move(shared_generation)), driver_(std::move(driver)), clock_(std::move(clock)) {
    // Set in the body because clock_ is declared last and so is not yet constructed when
    // opened_at_ is initialised.
    opened_at_ = clock_.now();
  }

  Result<std::vector<OutputDevice>> enumerate(AudioHost host) override {
    return discover([&] { return driver_.enumerate(host); });
  }

  Result<OutputCapabilities> capabilities(const OutputSelection& selection) override {
    return discover([&] { return driver_.capabilities(selection); });
  }

  // The shared counter must already equal `generation` on entry. A refusal by either check leaves
  // the held output running; past them, the old output is closed before the new one is tried.
  Result<AudioState> configure(const OutputSelection& selection, uint64_t generation) override {
    if (auto u = unlocked(); !u) return std::move(u).error();
    if (auto c = current(generation); !c) return std::move(c).error();
    auto previous = release_output();
    // Recorded even if the opening fails, so a later close() carrying an older number can no
    // longer act.
    generation_ = generation;

    auto opened = try_open(selection, generation);
    if (opened) {
      // Opening takes time, and a newer choice may have arrived meanwhile.
      if (auto c = current(generation); !c) return std::move(c).error();  // the new output is dropped
      output_ = std::move(*opened);
      opened_at_ = clock_.now();
      error_.reset();
      return snapshot();
    }
    AudioError failure = std::move(opened).error();
    // A replaced choice leaves error_ as it was and does not bring the previous output back.
    if (!current(generation)) return failure;
    if (previous) {
      auto restored = driver_.open(*previous);
      if (restored && current(generation)) {
        output_ = std::move(*restored);
        opened_at_ = clock_.now();
      }
    }
    // Set even when the previous output came back, so a state can carry both a working output and
    // the reason the new choice failed.
    error_ = failure;
    return failure;
  }

  AudioState snapshot() override {
    if (temporary_) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - temporary_->second).count();
      // The count is truncated to whole milliseconds: 1499.9 ms gives 1499 and stays, 1500 ms is
      // dropped.
      if (elapsed > 1499 || temporary_->first->telemetry()->failed()) temporary_.reset();
    }
    if (output_) {
      if (const auto kind = output_->telemetry()->lost()) {
        // Selection and stall flag are copied first, because the reset on the next lines destroys
        // the output they are read from.
        const OutputSelection selection = output_->effective().requested;
        const bool stalled = output_->telemetry()->stalled();
        output_.reset();
        // The recovery rules may refuse a reopening; their error then becomes the reported state
        // and no output is held.
        auto allowed = recovery_.decide(*kind, selection, clock_.now(), stalled);
        if (!allowed) {
          error_ = std::move(allowed).error();
        } else {
          auto reopened = output::reopen([&] { return driver_.open(selection); }, [] { return false; }, clock_);
          if (reopened) {
            output_ = std::move(*reopened);
            opened_at_ = clock_.now();
          } else {
            error_ = std::move(reopened).error();
          }
        }
      }
    }
    AudioState s;
    s.generation = generation_;
    if (output_) {
      const EffectiveOutput& eff = output_->effective();
      s.effective = eff;
      // Counted from the latest opening, so a recovered output starts its observation time afresh.
      const auto observed = std::chrono::duration<double>(clock_.now() - opened_at_).count();
      s.latency = output_->telemetry()->report(generation_, eff.requested.buffer, eff.sample_rate, observed);
    }
    s.recording = recording_;
    s.playback_active = playback_active_;
    s.error = error_;
    return s;
  }

  Status test_output() override {
    if (auto u = unlocked(); !u) return u;
    if (!output_) return AudioError{AudioErrorCode::DeviceMissing, kNoOutputHeld};
    // The callback takes this flag with an exchange and restarts the tone from its first frame, so
    // a second request during a tone begins it again.
    output_->telemetry()->test_tone.store(true, std::memory_order_release);
    return {};
  }

  // With an output held, the chime is mixed into it; otherwise a temporary output is opened. A
  // failed opening is returned to the caller but not kept in error_.
  Status completion_sound(const OutputSelection& selection, Instant requested_at) override {
    if (too_old(requested_at)) return {};
    if (recording_ || playback_active_ || error_) return {};
    if (output_) {
      auto tm = output_->telemetry();
      if (!tm->failed()) tm->completion.request();
      return {};
    }
    // A temporary output still held absorbs the request, and its lifetime is not extended.
    if (temporary_) return {};
    auto opened = driver_.open(selection);
    if (!opened) return std::move(opened).error();
    // Checked again because opening the device may have used up the remaining time.
    if (too_old(requested_at)) return {};  // the new output is dropped
    (*opened)->telemetry()->completion.request();
    temporary_.emplace(std::move(*opened), clock_.now());
    return {};
  }

  Status close(uint64_t generation) override {
    if (auto u = unlocked(); !u) return u;
    // A late close from a replaced choice is ignored but still succeeds: with generation_ at 5,
    // close(4) does nothing and close(5) closes.
    if (generation >= generation_) {
      output_.reset();
      generation_ = generation;
      error_.reset();
    }
    return {};
  }

  // Stopping a take only clears the flag; the output closed at its start is not reopened here.
  Status set_recording(bool active) override {
    if (active) {
      // A player marked as project playback may run alongside a take, any other one blocks it.
      if (playback_active_ && !project_playback_) return AudioError{AudioErrorCode::DeviceBusy, kCloseVideoTest};
      temporary_.reset();
      output_.reset();
    }
    recording_ = active;
    return {};
  }

  Status set_playback_active(bool active) override {
    if (active) {
      // Also refuses a second activation while a player is already active; deactivation is not
      // checked.
      if (auto u = unlocked(); !u) return u;
      output_.reset();
      error_.reset();
    }
    playback_active_ = active;
    // Cleared in both directions, so set_project_playback(true) has to come after this call to
    // have effect.
    project_playback_ = false;
    return {};
  }

  void set_project_playback(bool active) override { project_playback_ = active; }

  // For tests and diagnostics.
  bool holds_output() const { return output_ != nullptr; }
  bool holds_temporary() const { return temporary_.has_value(); }
  const Recovery& recovery() const { return recovery_; }
  // Borrowed, null when nothing is held, and invalid once a later call closes or replaces the
  // output; even snapshot() can do that.
  ActiveOutput* held_output() const { return output_.get(); }
  ActiveOutput* temporary_output() const { return temporary_ ? temporary_->first.get() : nullptr; }
  Clock& clock() { return clock_; }
  Driver& driver() { return driver_; }

 private:
  // Has a side effect: the temporary output is closed even when the answer is a refusal, which
  // cuts off a chime playing on it.
  Status unlocked() {
    temporary_.reset();
    if (recording_) return AudioError{AudioErrorCode::RecordingActive, kTakeInProgress};
    if (playback_active_) return AudioError{AudioErrorCode::DeviceBusy, kPlayerInProgress};
    return {};
  }

  Status current(uint64_t generation) const {
    // Any difference counts as stale, a higher number as much as a lower one.
    if (shared_generation_->load() != generation) return AudioError{AudioErrorCode::StaleGeneration, kChoiceReplaced};
    return {};
  }

  // Closes the held output; what to reopen afterwards. ALSA outputs are never reopened this way.
  std::optional<OutputSelection> release_output() {
    if (!output_) return std::nullopt;
    std::optional<OutputSelection> previous;
    const auto& requested = output_->effective().requested;
    // Copied before the reset, since `requested` refers into the output being destroyed.
    if (requested.host != AudioHost::Alsa) previous = requested;
    output_.reset();
    return previous;
  }

  Status restore(const std::optional<OutputSelection>& previous) {
    if (!previous) return {};
    auto opened = driver_.open(*previous);
    if (!opened) return std::move(opened).error();
    output_ = std::move(*opened);
    opened_at_ = clock_.now();
    return {};
  }

  // Runs a device query with the held output closed, then reopens what release_output() gave back.
  // If that reopening fails, its error replaces the query's answer, even a good one.
  template <class Op>
  auto discover(Op op) -> decltype(op()) {
    if (auto u = unlocked(); !u) return std::move(u).error();
    auto previous = release_output();
    auto answer = op();
    if (auto r = restore(previous); !r) {
      // Copied into error_ before the next line moves it out.
      error_ = r.error();
      return std::move(r).error();
    }
    return answer;
  }

  // Ordered so that an unsupported selection is refused before the device is opened, and a choice
  // replaced during the capability query never opens it.
  Result<std::unique_ptr<ActiveOutput>> try_open(const OutputSelection& selection, uint64_t generation) {
    auto caps = driver_.capabilities(selection);
    if (!caps) return std::move(caps).error();
    if (auto v = validate_selection(selection, *caps); !v) return std::move(v).error();
    if (auto c = current(generation); !c) return std::move(c).error();
    return driver_.open(selection);
  }

  bool too_old(Instant requested_at) {
    const auto now = clock_.now();
    // A request stamped later than now counts as age zero instead of giving a negative age.
    const auto age = now > requested_at ? now - requested_at : Instant::duration::zero();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(age);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(age - secs);
    // An age of 1.5 s becomes 1 + 500000000 / 1e9 = 1.5 and passes. Exactly 2 s passes too, and
    // float rounding also lets through a few nanoseconds more.
    const float seconds = static_cast<float>(secs.count()) + static_cast<float>(nanos.count()) / 1e9f;
    return seconds > kCompletionMaxAgeSeconds;
  }

  Recovery recovery_;
  std::optional<AudioError> error_;
  Instant opened_at_;
  // The chime's own output with the instant it was stored, from which snapshot() measures its age.
  std::optional<std::pair<std::unique_ptr<ActiveOutput>, Instant>> temporary_;
  std::shared_ptr<std::atomic<uint64_t>> shared_generation_;
  std::unique_ptr<ActiveOutput> output_;
  // The last choice or close accepted here; shared_generation_ may already be ahead of it.
  uint64_t generation_ = 0;
  bool recording_ = false;
  bool playback_active_ = false;
  bool project_playback_ = false;
  Driver driver_;
  Clock clock_;
};

}  // namespace vm::audio
