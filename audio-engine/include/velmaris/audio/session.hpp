// A native playback session: what it plays (`LocalMedia`), its binding to a mix plan at the
// output rate, its wire types (commands in, snapshots out), and `LocalPlayback`, the handle of
// one session whose thread "native-video-probe" owns the output stream, the producer half of the
// real-time pair and the decode-ahead window.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "velmaris/audio/mix.hpp"
#include "velmaris/audio/output.hpp"
#include "velmaris/audio/playback.hpp"
#include "velmaris/audio/result.hpp"
#include "velmaris/audio/streaming.hpp"
#include "velmaris/audio/types.hpp"
#include "velmaris/base/json.hpp"

namespace vm::audio {

// An envelope point in seconds of the session timeline.
struct TimedPoint {
  double time = 0;
  float gain = 1.0f;
  bool operator==(const TimedPoint&) const = default;
};
using TimedEnvelope = std::shared_ptr<const std::vector<TimedPoint>>;

struct SourcePlacement {
  std::string id;
  TimedEnvelope envelope;
  double start = 0;         // seconds on the session timeline
  double source_start = 0;  // seconds into the source
  double length = 0;        // seconds
  uint32_t source = 0;
  float gain = 1.0f;
  float pan = 0.0f;
};

struct LocalMedia {
  std::vector<LocalSource> sources;
  std::optional<std::vector<SourcePlacement>> placements;  // absent: a single-file player
  double duration = 0;
  double fps = 0;
};

namespace session {
AudioError error(std::string message);
ProcessCommand process(const std::string& program);
Result<MixPlan> plan(const LocalMedia& media, uint64_t generation, uint32_t rate, double speed);
}  // namespace session

Result<Envelope> envelope_frames(const std::vector<TimedPoint>& points, uint32_t rate, double speed);
double head(const playback::Status& clock, uint64_t generation, uint32_t rate, double speed, double fallback,
            double duration);

// ---- wire types ----

struct SessionCommand {
  enum class Kind : uint8_t { Play, Pause, Seek, Rate, VideoReady, VideoAnchor, SyncTempo, Loop, Gain, StopAt };
  Kind kind = Kind::Play;
  double seconds = 0;  // Seek, VideoAnchor
  double speed = 0;    // Rate
  uint64_t generation = 0;
  bool ready = false;
  double age = 0;
  double factor = 0;
  std::optional<std::pair<double, double>> range;  // Loop
  float gain = 0;
  std::optional<double> stop;  // StopAt

  // Object or array form; throws vm::JsonError naming what was expected.
  static SessionCommand read(const Json& value);
  // "Seek { seconds: 2.5 }": how a refused command is named in the log.
  std::string text() const;
};

struct SessionSnapshot {
  uint64_t generation = 1;
  PlaybackPhase phase = PlaybackPhase::Preparing;
  double position = 0;
  std::optional<double> audible_seconds;
  std::optional<double> clock_age_seconds;
  bool advancing = false;
  double speed = 1;
  double clock_rate = 1;
  uint64_t loop_iteration = 0;
  double duration = 0;
  double fps = 0;
  bool wants_play = false;
  uint64_t underruns = 0;
  std::optional<double> start_offset;
  std::optional<StartOutcome> start_outcome;
  std::optional<AudioError> error;
  EffectiveOutput effective;
  // Placements not sounding yet after a start or seek: their decoders have not delivered.
  std::vector<std::string> late_sources;
};

std::string_view phase_text(PlaybackPhase p);
std::string_view outcome_text(StartOutcome o);
Json to_json(const SessionSnapshot& s);

// ---- the session ----

struct SessionTiming {
  std::optional<double> prime = 0.3;  // seconds prepared before the first install of a generation
  double fade_in = 0.003;
  double fade_out = 0.005;
};

struct Rebuild {
  uint32_t old_rate = 0;
  uint32_t new_rate = 0;
  uint8_t reason = 0;
  bool operator==(const Rebuild&) const = default;
};

// The output side a session opens and rebuilds (the ALSA driver, or a fake in tests), and the
// monotonic clock its real-time callbacks are stamped with, which the session uses too (poll
// watch, request ages, picture anchors).
struct SessionDriver {
  std::function<Result<OutputCapabilities>(const OutputSelection&)> capabilities;
  std::function<Result<std::unique_ptr<ActiveOutput>>(const OutputSelection&,
                                                      std::unique_ptr<vm::audio::PlaybackCallback>)>
      open_playback;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };

  template <class D>
  static SessionDriver of(std::shared_ptr<D> d) {
    SessionDriver s;
    s.capabilities = [d](const OutputSelection& sel) { return d->capabilities(sel); };
    s.open_playback = [d](const OutputSelection& sel, std::unique_ptr<vm::audio::PlaybackCallback> cb) {
      return d->open_playback(sel, std::move(cb));
    };
    if constexpr (requires { d->now(); }) s.now = [d] { return d->now(); };
    return s;
  }
};

namespace session {

struct Request {
  enum class Kind : uint8_t { Command, Mix, Envelope };
  Kind kind = Kind::Command;
  SessionCommand command;
  LocalMedia media;
  std::string source_id;
  TimedEnvelope points;
};

struct Control {
  std::vector<Rebuild> rebuild_log;
  std::optional<AudioError> stop_reason;
  uint64_t generation = 1;
  double speed = 1.0;
  double position = 0.0;
  uint64_t rebuild_count = 0;
  bool wants_play = false;
  // Placements the installed render of `late_generation` plays silent until their decoders deliver.
  std::vector<std::string> late_sources;
  uint64_t late_generation = 0;
};

struct Route {
  EffectiveOutput effective;
  std::shared_ptr<playback::Status> status;
  std::shared_ptr<Telemetry> telemetry;
};

struct Queued {
  Request request;
  std::shared_ptr<std::promise<Result<uint64_t>>> reply;
  std::chrono::steady_clock::time_point sent;
};

// The bounded request queue (capacity 32) between the handle and the session thread.
class Queue {
 public:
  enum class Push : uint8_t { Ok, Full, Closed };
  Push try_push(Queued q);
  // Waits up to `timeout`; nullopt on timeout or when closed (see `closed`).
  std::optional<Queued> pop_for(std::chrono::milliseconds timeout);
  std::optional<Queued> try_pop();
  void close();
  bool closed() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<Queued> items_;
  bool closed_ = false;
};

struct Shared;

}  // namespace session

inline constexpr size_t kRequestQueue = 32;
inline constexpr uint64_t kRenderCapacity = 16'384;

class LocalPlayback {
 public:
  using Exit = std::function<void()>;

  static Result<std::shared_ptr<LocalPlayback>> start_with(OutputSelection selection, LocalMedia media,
                                                           std::string ffmpeg, SessionTiming timing, Exit on_exit,
                                                           SessionDriver driver);
  ~LocalPlayback();
  LocalPlayback(const LocalPlayback&) = delete;
  LocalPlayback& operator=(const LocalPlayback&) = delete;

  Result<uint64_t> command(const SessionCommand& c);
  Result<uint64_t> set_mix(LocalMedia media);
  Result<uint64_t> set_envelope(std::string source_id, TimedEnvelope points);

  std::optional<AudioError> stopped_by() const;
  bool failed() const;
  void abort(AudioError reason);
  void shutdown();
  void completion_sound();
  void suppress_completion_for_recording(bool active);
  std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> poll_gap() const;
  std::pair<uint64_t, std::vector<Rebuild>> rebuilds(uint64_t cursor) const;
  SessionSnapshot snapshot();

  double duration() const { return duration_; }

 private:
  LocalPlayback() = default;
  Result<uint64_t> request(session::Request r);

  std::shared_ptr<session::Shared> shared_;
  std::mutex thread_m_;
  std::thread thread_;
  double duration_ = 0;
  double fps_ = 0;
};

}  // namespace vm::audio
