// Doubles of the audio bridge's tests: a controller that records what the engine asked of it, a
// player session whose poll gap, failure and rebuilds the test sets, and a log capture.
#pragma once
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "audio_bridge/session.hpp"
#include "velmaris/audio/controller.hpp"
#include "velmaris/audio/worker.hpp"
#include "velmaris/audio/latency.hpp"
#include "velmaris/audio/output.hpp"
#include "velmaris/base/log.hpp"
#include "velmaris/host/commands.hpp"

namespace vm::native_audio::testing {

// Stands in for the audio stack at three levels: a controller under the engine, a player session
// under the slot, and an output under a session driver. The engine gets its controller from a
// factory, so the test keeps hold of the shared ControllerLog instead, both to read the calls and
// to make recording fail. The list is locked and the flags are atomic, so a test can use them
// while another thread runs the controller. LogCapture takes over the log sink while it lives, and
// call() turns a dispatched command into a blocking one.
struct ControllerLog {
  std::mutex m;
  std::vector<std::string> calls;
  std::atomic<bool> refuse_recording{false};
  std::atomic<bool> recording{false};
  void add(std::string s) {
    std::lock_guard l(m);
    calls.push_back(std::move(s));
  }
  // Returns a copy made under the lock, so the caller can compare it while new calls are still
  // being added.
  std::vector<std::string> all() {
    std::lock_guard l(m);
    return calls;
  }
};

class RecordingController final : public audio::ControllerApi {
 public:
  explicit RecordingController(std::shared_ptr<ControllerLog> log) : log_(std::move(log)) {}
  audio::Result<std::vector<audio::OutputDevice>> enumerate(audio::AudioHost) override {
    log_->add("enumerate");
    return std::vector<audio::OutputDevice>{audio::OutputDevice{"hw:0", "Carte", audio::AudioHost::Alsa, true, false}};
  }
  audio::Result<audio::OutputCapabilities> capabilities(const audio::OutputSelection&) override {
    log_->add("capabilities");
    return audio::OutputCapabilities{{}, 48000, 2, false};
  }
  audio::Result<audio::AudioState> configure(const audio::OutputSelection&, uint64_t g) override {
    // The number goes into the text, as in "configure 3", so a test can check which generation
    // arrived as well as the order.
    log_->add("configure " + std::to_string(g));
    return snapshot();
  }
  // Reading the state is not recorded, so it adds no entry to an expected call list. Only the
  // recording flag is filled in; the rest keeps its defaults.
  audio::AudioState snapshot() override {
    audio::AudioState s;
    s.recording = log_->recording.load();
    return s;
  }
  audio::Status test_output() override {
    log_->add("test");
    return {};
  }
  audio::Status completion_sound(const audio::OutputSelection&, audio::Instant) override {
    log_->add("completion");
    return {};
  }
  audio::Status close(uint64_t g) override {
    log_->add("close " + std::to_string(g));
    return {};
  }
  audio::Status set_recording(bool active) override {
    // The request is recorded before it can be refused: a refused start shows as "recording on"
    // while the flag keeps its old value. Switching off is never refused.
    log_->add(std::string("recording ") + (active ? "on" : "off"));
    if (active && log_->refuse_recording)
      return audio::AudioError{audio::AudioErrorCode::DeviceBusy, audio::kCloseVideoTest};
    log_->recording = active;
    return {};
  }
  // These two leave no trace in the log, so a test cannot check for them there.
  audio::Status set_playback_active(bool) override { return {}; }
  void set_project_playback(bool) override {}

 private:
  std::shared_ptr<ControllerLog> log_;
};

inline audio::Result<audio::AudioEngine> fake_engine(std::shared_ptr<ControllerLog> log) {
  // The factory copies the shared pointer, so the log lives as long as either the test or the
  // controller needs it.
  return audio::AudioEngine::start_with(
      [log](std::shared_ptr<std::atomic<uint64_t>>) { return std::make_unique<RecordingController>(log); });
}

// A session whose observable state the test writes.
class FakeSession final : public native_audio_playback::PlayerSession {
 public:
  std::mutex m;
  std::chrono::nanoseconds mono{0}, wall{0};
  bool has_failed = false;
  std::optional<audio::AudioError> error;
  std::vector<audio::Rebuild> log;  // every rebuild; the last 16 are kept
  std::vector<std::string> calls;
  int completions = 0;
  std::vector<bool> suppression;
  bool shut = false;

  void rebuild(uint32_t from, uint32_t to, uint8_t reason) {
    std::lock_guard l(m);
    log.push_back({from, to, reason});
  }
  // Keeps the command's text and always answers generation 1; set_mix and set_envelope answer the
  // same but record nothing.
  audio::Result<uint64_t> command(const audio::SessionCommand& c) override {
    std::lock_guard l(m);
    calls.push_back(c.text());
    return uint64_t{1};
  }
  audio::Result<uint64_t> set_mix(audio::LocalMedia) override { return uint64_t{1}; }
  audio::Result<uint64_t> set_envelope(std::string, audio::TimedEnvelope) override { return uint64_t{1}; }
  bool failed() const override { return has_failed; }
  void abort(audio::AudioError reason) override {
    std::lock_guard l(m);
    has_failed = true;
    error = reason;
  }
  void shutdown() override { shut = true; }
  void completion_sound() override { ++completions; }
  void suppress_completion_for_recording(bool active) override { suppression.push_back(active); }
  std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> poll_gap() const override { return {mono, wall}; }
  // Returns the total ever logged and the kept entries from the cursor on. With 43 logged and
  // cursor 40, len is 16, first_kept 27 and from 13, which gives entries 40 to 42. With cursor 5,
  // from is 0 and all 16 come back; the caller can work out the 22 lost ones as 43 - 5 - 16.
  std::pair<uint64_t, std::vector<audio::Rebuild>> rebuilds(uint64_t cursor) const override {
    const uint64_t total = log.size();
    const uint64_t len = std::min<uint64_t>(total, 16);
    const uint64_t first_kept = total - len;
    // The test before the subtraction keeps the unsigned value from wrapping when the cursor is
    // older than the kept entries. The cap at len gives an empty list for a cursor past the total.
    const uint64_t from = std::min<uint64_t>(cursor > first_kept ? cursor - first_kept : 0, len);
    return {total, std::vector<audio::Rebuild>(log.begin() + static_cast<long>(first_kept + from), log.end())};
  }
  audio::SessionSnapshot snapshot() override {
    audio::SessionSnapshot s;
    s.error = error;
    // Taking a snapshot counts as a poll and resets both gaps, so a test must set mono and wall
    // after it.
    mono = wall = std::chrono::nanoseconds{0};
    return s;
  }
};

// Collects the warnings of one target while alive.
class LogCapture {
 public:
  explicit LogCapture(std::string target) : target_(std::move(target)) {
    // The sink holds a pointer to this object, so the capture must stay at the same address until
    // its destructor removes the sink.
    set_log_sink([this](LogLevel level, std::string_view target, std::string_view message) {
      if (level != LogLevel::Warn || target != target_) return;
      std::lock_guard l(m_);
      lines_.emplace_back(message);
    });
  }
  // The destructor body runs before the members go, so the sink is removed while the mutex and the
  // lines still exist.
  ~LogCapture() { set_log_sink(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard l(m_);
    return lines_;
  }
  void clear() {
    std::lock_guard l(m_);
    lines_.clear();
  }

 private:
  std::string target_;
  std::mutex m_;
  std::vector<std::string> lines_;
};

inline host::Answer call(host::AppContext& app, const std::string& name, Json args) {
  // The callback refers to this local promise, and waiting on the future keeps the frame alive
  // until the answer comes. A command that never answers blocks the test here.
  std::promise<host::Answer> p;
  auto f = p.get_future();
  host::dispatch(app, name, std::move(args), {}, host::CallOrigin{"main", true},
                 [&p](host::Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

}  // namespace vm::native_audio::testing

namespace vm::native_audio::testing {

// An output that never calls its render side: enough for a session to start and be driven.
class SilentOutput final : public audio::ActiveOutput {
 public:
  explicit SilentOutput(audio::EffectiveOutput e) : e_(std::move(e)) {}
  const audio::EffectiveOutput& effective() const override { return e_; }
  std::shared_ptr<audio::Telemetry> telemetry() const override { return tm_; }

 private:
  audio::EffectiveOutput e_;
  std::shared_ptr<audio::Telemetry> tm_ = std::make_shared<audio::Telemetry>();
};

inline audio::SessionDriver silent_driver() {
  audio::SessionDriver d;
  d.capabilities = [](const audio::OutputSelection&) -> audio::Result<audio::OutputCapabilities> {
    return audio::OutputCapabilities{{}, 48000, 2, false};
  };
  // The callback is unnamed and not stored, so it is destroyed without ever rendering. The output
  // reports the requested sample rate, or 48000 when none is given, and always two channels.
  d.open_playback = [](const audio::OutputSelection& s, std::unique_ptr<audio::PlaybackCallback>)
      -> audio::Result<std::unique_ptr<audio::ActiveOutput>> {
    audio::EffectiveOutput e;
    e.requested = s;
    e.device_key = "silent";
    e.sample_rate = s.sample_rate.value_or(48000);
    e.channels = 2;
    return std::unique_ptr<audio::ActiveOutput>(new SilentOutput(e));
  };
  return d;
}

}  // namespace vm::native_audio::testing
