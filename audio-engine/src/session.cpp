// The playback session handle and its thread "native-video-probe".
#include "velmaris/audio/session.hpp"

#include <cmath>

#include "velmaris/base/text.hpp"
#include "velmaris/base/thread_name.hpp"

namespace vm::audio {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace session {

// State shared by the LocalPlayback handle and its session thread. control_m, route_m and polled_m
// guard control, route and polled. Code that needs both control and route locks control_m first;
// taking them the other way round could deadlock with snapshot() or rebuild().
struct Shared {
  std::function<Clock::time_point()> now;
  Queue requests;
  std::atomic<bool> interrupt{false};
  std::atomic<bool> stopped{false};
  std::mutex control_m;
  Control control;
  std::mutex route_m;
  Route route;
  mutable std::mutex polled_m;
  std::pair<Clock::time_point, std::chrono::system_clock::time_point> polled;
};

// Never waits for room: the caller learns at once whether the queue is closed or merely full, and
// request() turns the two into different errors.
Queue::Push Queue::try_push(Queued q) {
  std::lock_guard lock(m_);
  if (closed_) return Push::Closed;
  if (items_.size() >= kRequestQueue) return Push::Full;
  items_.push_back(std::move(q));
  cv_.notify_one();
  return Push::Ok;
}

// Returns nullopt on a timeout and also, without waiting, on a closed and empty queue. The caller
// needs closed() to tell the two apart.
std::optional<Queued> Queue::pop_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_);
  cv_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
  if (items_.empty()) return std::nullopt;
  Queued q = std::move(items_.front());
  items_.pop_front();
  return q;
}

std::optional<Queued> Queue::try_pop() {
  std::lock_guard lock(m_);
  if (items_.empty()) return std::nullopt;
  Queued q = std::move(items_.front());
  items_.pop_front();
  return q;
}

void Queue::close() {
  // Declared outside the locked block so that the dropped requests are destroyed after the mutex
  // is released.
  std::deque<Queued> dropped;
  {
    std::lock_guard lock(m_);
    closed_ = true;
    dropped.swap(items_);
    cv_.notify_all();
  }
  // Dropping the replies wakes their requesters with "no answer".
}

bool Queue::closed() const {
  std::lock_guard lock(m_);
  return closed_;
}

}  // namespace session

namespace {

constexpr const char* kInvalidPositionOrSpeed = "Position ou vitesse invalide.";
constexpr uint64_t kDefaultPeriod = 16'384;

// Turns project seconds into output frames: 10 s at 48000 Hz and speed 2 is 240000 frames.
// Negative values and NaN give 0. The large literal is 2^64 once stored as a double, so anything
// that reaches it saturates before the cast, which would otherwise be undefined.
uint64_t to_frames(double seconds, uint32_t rate, double speed) {
  const double v = std::round(seconds * static_cast<double>(rate) / speed);
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

// The speed times the rate must be a whole number, within 1e-6. At 48000 Hz a speed of 1.25 gives
// 60000 and passes, while 1.00001 gives 48000.48 and is refused.
bool whole_rate(double speed, uint32_t rate) {
  const double p = speed * static_cast<double>(rate);
  return std::fabs(p - std::round(p)) <= 1e-6;
}

// Two absent envelopes are equal, and an absent one differs from a present one. Neither is
// dereferenced before both are known to be there.
bool same_envelope(const TimedEnvelope& a, const TimedEnvelope& b) {
  if (!a || !b) return !a == !b;
  return a == b || *a == *b;
}

// The envelopes `next` changes when it differs from `current` in nothing else (same media, same
// placements in the same order), as (placement id, envelope) pairs; nullopt otherwise.
std::optional<std::vector<std::pair<std::string, TimedEnvelope>>> envelope_changes(const LocalMedia& current,
                                                                                    const LocalMedia& next) {
  if (!current.placements || !next.placements || current.sources.size() != next.sources.size() ||
      current.placements->size() != next.placements->size())
    return std::nullopt;
  for (size_t i = 0; i < current.sources.size(); ++i) {
    const LocalSource &a = current.sources[i], &b = next.sources[i];
    if (a.source != b.source || !LocalSource::same_media(a, b)) return std::nullopt;
  }
  // An identical mix leaves this list empty, which is not the same as nullopt: mix() then succeeds
  // without touching anything, whereas nullopt sends it on to build a new plan.
  std::vector<std::pair<std::string, TimedEnvelope>> changed;
  for (size_t i = 0; i < current.placements->size(); ++i) {
    const SourcePlacement &a = (*current.placements)[i], &b = (*next.placements)[i];
    if (a.id != b.id || a.source != b.source || a.start != b.start || a.source_start != b.source_start ||
        a.length != b.length || a.gain != b.gain || a.pan != b.pan)
      return std::nullopt;
    if (!same_envelope(a.envelope, b.envelope)) changed.emplace_back(b.id, b.envelope);
  }
  return changed;
}

// What one session thread owns and does.
class SessionThread {
 public:
  SessionThread(std::shared_ptr<session::Shared> shared, OutputSelection selection, LocalMedia media,
                std::string ffmpeg, SessionTiming timing, SessionDriver driver)
      : shared_(std::move(shared)),
        selection_(std::move(selection)),
        requested_rate_(selection_.sample_rate),
        media_(std::move(media)),
        ffmpeg_(std::move(ffmpeg)),
        timing_(timing),
        driver_(std::move(driver)) {}

  // Start; answers the start error, or nothing once the output runs (the route is shared).
  Result<void> start() {
    // Everything is built in locals and moved into the members only once the output has opened, so
    // a failure at any step leaves the members without a half-built output. The plan and the
    // reservation use generation 1 and speed 1.0, the initial values of generation_ and speed_.
    auto caps = driver_.capabilities(selection_);
    if (!caps) return std::move(caps).error();
    rate_ = selection_.sample_rate.value_or(caps->default_rate);
    selection_.sample_rate = rate_;
    auto plan = session::plan(media_, 1, rate_, 1.0);
    if (!plan) return std::move(plan).error();
    auto window = WindowDecoder::create(std::move(*plan), media_.sources, kRenderCapacity, 1.0);
    if (!window) return std::move(window).error();
    auto pair = playback_with(rate_, kRenderCapacity, 3 * window->cache_budget(), timing_.fade_in, timing_.fade_out);
    if (!pair) return std::move(pair).error();
    if (auto r = pair->first.reserve(1); !r) return std::move(r).error();
    auto output = driver_.open_playback(selection_, std::move(pair->second));
    if (!output) return std::move(output).error();
    window_.emplace(std::move(*window));
    producer_.emplace(std::move(pair->first));
    output_ = std::move(*output);
    {
      std::lock_guard lock(shared_->route_m);
      shared_->route = {output_->effective(), producer_->status(), output_->telemetry()};
    }
    return {};
  }

  // The loop; answers the fatal error, or nothing when stopped.
  std::optional<AudioError> run() {
    for (;;) {
      if (auto end = turn()) return *end;
    }
  }

  void close() {
    // The output goes first, so that collect() can take back what it returned on its way out.
    // producer_ is still empty here when start() failed.
    output_.reset();
    if (producer_) producer_->collect();
  }

 private:
  // One loop turn: nullopt to go on, an optional error to end (empty error = stopped).
  std::optional<std::optional<AudioError>> turn() {
    session::Shared& sh = *shared_;
    // The flag must be cleared before stopped is read. abort() and shutdown() set stopped first
    // and interrupt second, so if this store wipes their interrupt, the next test is sure to see
    // stopped.
    sh.interrupt.store(false);
    if (sh.stopped.load()) {
      close();
      return std::optional<AudioError>();
    }
    if (auto e = watchdog()) return e;

    // At most 32 requests are served per turn, so a steady stream of them can't keep the audio
    // from being prepared. A request picked up by the wait at the end of the previous turn is
    // older than the queued ones and goes first.
    for (int i = 0; i < 32; ++i) {
      std::optional<session::Queued> q = std::move(pending_);
      pending_.reset();
      if (!q) q = sh.requests.try_pop();
      if (!q) break;
      Result<void> r = handle(q->request, q->sent);
      {
        // The new state is published before the reply is sent, so a requester that takes a
        // snapshot right after its answer already sees the generation it was given.
        std::lock_guard lock(sh.control_m);
        sh.control.generation = generation_;
        sh.control.speed = speed_;
        sh.control.position = position_;
        sh.control.wants_play = wants_play_;
      }
      if (r)
        q->reply->set_value(generation_);
      else
        q->reply->set_value(std::move(r).error());
    }

    producer_->collect();
    if (auto kind = output_->telemetry()->lost())
      if (auto e = rebuild(*kind)) return std::optional<AudioError>(std::move(*e));
    if (!window_) return std::optional<AudioError>(session::error("Préparation interrompue."));
    window_->reap_stopped();

    // A reading of another generation counts frames from a different plan, perhaps at another
    // speed, so it must not drive the decisions below.
    if (auto c = producer_->snapshot(); c && c->generation == generation_ && c->phase != PlaybackPhase::Preparing) {
      if ((c->phase == PlaybackPhase::Paused && stop_at_ && c->position >= frames(*stop_at_)) ||
          c->phase == PlaybackPhase::Ended)
        set_wants_play(false);
      // An error together with a reported loss is not fatal here; the loss is left for rebuild()
      // on the next turn.
      if (c->phase == PlaybackPhase::Error && !output_->telemetry()->lost())
        return std::optional<AudioError>(session::error("Le pilote a refusé le rendu audio."));
      if (late_ > 0 && c->position < frames(media_.duration)) {
        // Sources still silent are prepared from where the others play now, not from the seek.
        start_frame_ = std::max(start_frame_, c->position);
        poll_pending_ = true;
      } else if (c->position < frames(media_.duration) && window_->needs_refresh(c->position)) {
        // A poll already pending keeps its start frame, and only a new one starts from the current
        // position.
        if (!poll_pending_) start_frame_ = c->position;
        poll_pending_ = true;
      }
    }

    bool at_once = false;
    if (poll_pending_) {
      uint64_t horizon = UINT64_MAX;
      // The first render of a generation, and those that bring in sources left silent, cover only
      // the prime: each source sounds once its own decoder delivered, not once all of them did.
      size_t late_below = 0;
      if (late_ > 0 && !awaiting_install_ && window_->needs_refresh(start_frame_)) {
        // The render the others play runs low while some are still silent: the whole window of
        // the ones ready, the late ones still left out.
        late_below = late_ + 1;
      } else if ((awaiting_install_ || late_ > 0) && timing_.prime) {
        const uint64_t period = producer_->period();
        // The prime is turned into frames and one period is added. With a prime of 0.2 s at 48000
        // Hz and no period known yet, the horizon is 9600 + 16384 = 25984 frames.
        horizon = static_cast<uint64_t>(std::llround(*timing_.prime * rate_)) + (period ? period : kDefaultPeriod);
        late_below = awaiting_install_ ? SIZE_MAX : late_;
      }
      auto polled = window_->poll(start_frame_, horizon, 1ms, sh.interrupt, ffmpeg_, late_below);
      if (!polled) {
        // A stale generation only skips this turn's install: poll_pending_ stays set and the next
        // turn polls again.
        if (polled.error().code != AudioErrorCode::StaleGeneration)
          return std::optional<AudioError>(std::move(polled).error());
      } else if (!*polled) {
        // Nothing is ready yet, so the turn ends without the 5 ms wait and polling resumes
        // immediately, after the stop flag and new requests have been looked at.
        at_once = true;
      } else {
        // wants_play_ goes along with the render, which is how the wish to play reaches a new
        // generation after a seek or a rebuild. A busy answer is not an error: poll_pending_ stays
        // set and the next turn tries again.
        auto installed = producer_->install(std::move(**polled), start_frame_, wants_play_);
        if (installed) {
          poll_pending_ = !window_->staged_complete();
          awaiting_install_ = false;
          publish_late(window_->late());
        } else if (installed.error().code != AudioErrorCode::DeviceBusy) {
          return std::optional<AudioError>(std::move(installed).error());
        }
      }
    }

    // Loop and stop point wait for the first render of the generation. Their dirty flags stay set
    // until the producer accepts the command, so a busy answer just repeats it on the next turn.
    if (!awaiting_install_) {
      if (loop_dirty_) {
        LoopFrames lf;
        if (loop_range_) lf = std::pair{frames(loop_range_->first), frames(loop_range_->second)};
        const bool armed = window_->set_loop(lf);
        if (lf && !armed) {
          // The loop no longer fits this plan: it is dropped rather than left to starve.
          loop_range_.reset();
          lf.reset();
        }
        auto sent = producer_->send(generation_, playback::ControlCommand::set_loop(lf), shared_->now());
        if (sent)
          loop_dirty_ = false;
        else if (sent.error().code != AudioErrorCode::DeviceBusy)
          return std::optional<AudioError>(std::move(sent).error());
      }
      if (stop_at_dirty_) {
        std::optional<uint64_t> f;
        if (stop_at_) f = frames(*stop_at_);
        auto sent = producer_->send(generation_, playback::ControlCommand::stop_at(f), shared_->now());
        if (sent)
          stop_at_dirty_ = false;
        else if (sent.error().code != AudioErrorCode::DeviceBusy)
          return std::optional<AudioError>(std::move(sent).error());
      }
    }

    // Waiting on the queue paces the loop, and an arriving request cuts the wait short. It is only
    // parked in pending_, so the next turn tests the stop flag and the watchdog before handling
    // it.
    if (!at_once) {
      if (auto q = sh.requests.pop_for(5ms))
        pending_ = std::move(q);
      else if (sh.requests.closed())
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

  // Pauses playback when snapshot() has not been called for more than 10 s. auto_paused_ limits
  // this to one attempt per gap, and the next snapshot() rearms it without resuming playback. A
  // busy producer clears the flag again so that the pause is retried on the next turn.
  std::optional<std::optional<AudioError>> watchdog() {
    session::Shared& sh = *shared_;
    Clock::time_point last;
    {
      std::lock_guard lock(sh.polled_m);
      last = sh.polled.first;
    }
    if (sh.now() - last > 10s) {
      if (!auto_paused_) {
        auto_paused_ = true;
        if (wants_play_) {
          auto r = producer_->send(generation_, playback::ControlCommand::pause(), shared_->now());
          if (r) {
            set_wants_play(false);
          } else if (r.error().code == AudioErrorCode::DeviceBusy) {
            auto_paused_ = false;
          } else {
            return std::optional<AudioError>(std::move(r).error());
          }
        }
      }
    } else {
      auto_paused_ = false;
    }
    return std::nullopt;
  }

  // Keeps the thread's own flag and the published copy in step. Once playback is no longer wanted,
  // the suppression that Play put on the completion sound is lifted.
  void set_wants_play(bool v) {
    wants_play_ = v;
    {
      std::lock_guard lock(shared_->control_m);
      shared_->control.wants_play = v;
    }
    if (!v) output_->telemetry()->completion.playing_suppression.store(false);
  }

  // The result depends on the current rate and speed and loses its meaning when either changes.
  // That is why the loop, the stop point and the position are kept in seconds and converted again
  // for each use.
  uint64_t frames(double seconds) const { return to_frames(seconds, rate_, speed_); }

  // Notes which placements the installed render leaves silent, for the snapshot.
  void publish_late(const std::vector<uint32_t>& sources) {
    late_ = sources.size();
    std::vector<std::string> ids;
    // A source without a placement is reported by its number. When several placements share a
    // source, the id of the last one is used. The generation stored with the list lets snapshot()
    // ignore it after a restart.
    for (uint32_t id : sources) {
      std::string name = std::to_string(id);
      if (media_.placements)
        for (const SourcePlacement& p : *media_.placements)
          if (p.source == id) name = p.id;
      ids.push_back(std::move(name));
    }
    std::lock_guard lock(shared_->control_m);
    shared_->control.late_sources = std::move(ids);
    shared_->control.late_generation = generation_;
  }

  // The producer's clock, but only if it describes the current generation and has left the
  // preparing phase. Callers treat nullopt as having no known position.
  std::optional<playback::ClockReading> clock_of_generation() const {
    auto c = producer_->snapshot();
    if (c && c->generation == generation_ && c->phase != PlaybackPhase::Preparing) return c;
    return std::nullopt;
  }

  double head_now() const {
    return head(*producer_->status(), generation_, rate_, speed_, position_, media_.duration);
  }

  Result<void> send(const playback::ControlCommand& c) { return producer_->send(generation_, c, shared_->now()); }

  // Builds the plan and window of the next generation first: a refusal changes nothing.
  Result<void> restart(double seconds, double speed, LocalMedia* replacement) {
    const LocalMedia& media = replacement ? *replacement : media_;
    // The plan, the window and the reservation are the steps that can fail, and they all come
    // before the first change to a member. A refused seek or speed therefore leaves the present
    // generation playing.
    const uint64_t next = generation_ + 1;
    auto plan = session::plan(media, next, rate_, speed);
    if (!plan) return std::move(plan).error();
    auto window = WindowDecoder::create(std::move(*plan), media.sources, kRenderCapacity, speed);
    if (!window) return std::move(window).error();
    if (auto r = producer_->reserve(next); !r) return std::move(r).error();
    generation_ = next;
    // speed_ must change before frames() is called below: at 48000 Hz, 10 s is frame 480000 at
    // speed 1 but frame 960000 at speed 0.5.
    speed_ = speed;
    // A seek keeps the decoders and the audio already decoded: a forward seek within it sounds
    // at once, and every decoder still close enough goes on rather than starting again. A new
    // speed restarts them all (the window drops what it cannot carry over).
    if (window_) window->adopt(std::move(*window_));
    // Done only after the plan and the window were built, because media refers to this same
    // replacement.
    if (replacement) media_ = std::move(*replacement);
    window_.emplace(std::move(*window));
    late_ = 0;
    position_ = seconds;
    start_frame_ = frames(seconds);
    // The loop and the stop point were sent for the old generation and in its frames, so both are
    // marked to be converted and sent again once the new one has its first render.
    poll_pending_ = loop_dirty_ = stop_at_dirty_ = awaiting_install_ = true;
    return {};
  }

  // Runs on the session thread, one request at a time. sent is when the requester queued it, which
  // the timing commands need since the request may have waited. A successful Loop or StopAt is
  // only noted here and reaches the producer later in turn().
  Result<void> handle(session::Request& req, Clock::time_point sent) {
    using K = SessionCommand::Kind;
    if (req.kind == session::Request::Kind::Mix) return mix(std::move(req.media));
    if (req.kind == session::Request::Kind::Envelope) return envelope(req.source_id, req.points);
    const SessionCommand& c = req.command;
    const double duration = media_.duration;
    switch (c.kind) {
      case K::Play: {
        auto tm = output_->telemetry();
        // A completion sound still waiting is cancelled, and new ones are held back, before
        // playback is asked to begin.
        tm->completion.cancel();
        tm->completion.playing_suppression.store(true);
        auto r = send(playback::ControlCommand::play());
        if (r) wants_play_ = true;
        return r;
      }
      case K::Pause: {
        auto r = send(playback::ControlCommand::pause());
        if (r) set_wants_play(false);
        return r;
      }
      case K::Seek:
        // The bounds are inclusive, so a seek to exactly the end is valid. The finite test is
        // needed because NaN would pass both comparisons.
        if (!std::isfinite(c.seconds) || c.seconds < 0 || c.seconds > duration)
          return session::error(kInvalidPositionOrSpeed);
        return restart(c.seconds, speed_, nullptr);
      case K::Rate: {
        // Written as a negated range so that NaN is refused too.
        if (!(c.speed >= 0.05 && c.speed <= 4.0) || !whole_rate(c.speed, rate_))
          return session::error(kInvalidPositionOrSpeed);
        // The head is computed with the old speed, before restart() replaces it, so playback goes
        // on from the same place in the project.
        return restart(head_now(), c.speed, nullptr);
      }
      case K::VideoReady:
        // An image from before a seek or a speed change must not be taken for one of the present
        // generation.
        if (c.generation != generation_)
          return AudioError{AudioErrorCode::StaleGeneration, "Cette image appartient à une lecture précédente."};
        return send(playback::ControlCommand::video_ready(c.ready));
      case K::VideoAnchor: {
        if (c.generation != generation_)
          return AudioError{AudioErrorCode::StaleGeneration, "Cette image appartient à une lecture précédente."};
        // An age slightly below zero is accepted: the image may be due up to 50 ms after the
        // request. NaN fails these comparisons and makes the anchor unusable.
        const bool usable = c.seconds >= 0 && c.seconds <= duration && c.age >= -0.05 && c.age <= 0.25;
        if (usable) {
          // The age counts back from when the request was sent, not from now, so time spent in the
          // queue doesn't shift the anchor. An age of 0.04 means the image was shown 40 ms before
          // sending.
          const auto shown = sent - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(c.age));
          return send(playback::ControlCommand::video_anchor(frames(c.seconds), shown));
        }
        // An anchor that can't be used still tells the producer that the video is ready, only
        // without a time to align to.
        return send(playback::ControlCommand::video_ready(true));
      }
      case K::SyncTempo:
        if (c.generation != generation_)
          return AudioError{AudioErrorCode::StaleGeneration, "Correction audio périmée."};
        // A correction that waited more than 250 ms no longer matches what is playing. It is
        // dropped, and the requester still gets a success.
        if (shared_->now() - sent > 250ms) return {};
        return send(playback::ControlCommand::sync_tempo(c.factor));
      case K::Loop: {
        if (c.range) {
          const auto [a, b] = *c.range;
          // The negated comparisons also refuse a NaN end. The last test catches loops too short
          // to hold a frame: at 48000 Hz and speed 1, both 1.0 s and 1.000005 s round to frame
          // 48000.
          if (!std::isfinite(a) || a < 0 || !(a < b) || !(b <= duration) || frames(a) >= frames(b))
            return session::error("Boucle invalide.");
          // The loop's head and tail must fit the preparation memory, or it would starve at
          // every wrap: refused here, the previous loop stays.
          if (window_ && !window_->loop_fits(frames(a), frames(b))) return session::error(kTooManyForMemory);
        }
        loop_range_ = c.range;
        loop_dirty_ = true;
        return {};
      }
      case K::Gain: {
        if (!std::isfinite(c.gain) || c.gain < 0.0f || c.gain > 1.0f) return session::error("Volume invalide.");
        auto r = send(playback::ControlCommand::set_gain(c.gain));
        // Remembered because rebuild() creates a new producer and has to send it the gain again.
        if (r) gain_ = c.gain;
        return r;
      }
      case K::StopAt:
        if (c.stop && (!std::isfinite(*c.stop) || *c.stop < 0 || *c.stop > duration))
          return session::error("Fin de lecture invalide.");
        stop_at_ = c.stop;
        stop_at_dirty_ = true;
        return {};
    }
    return {};
  }

  // Takes the least disruptive way that fits: envelopes only, then a new window for a generation
  // not yet heard, then a new window under the playing render, and last a restart from the current
  // head. The duration must not change, since the handle copied it when it was created.
  Result<void> mix(LocalMedia media) {
    if (media.duration != media_.duration)
      return session::error("La durée du projet a changé. Rouvrez le lecteur.");
    // A mix that only moves gain envelopes is applied to the playing render, never restarted.
    if (auto changed = envelope_changes(media_, media)) {
      for (auto& [id, points] : *changed)
        if (auto r = envelope(id, points); !r) return r;
      return {};
    }
    if (awaiting_install_ && window_) {
      // A restart still waits for its first render: the new mix takes its place in the same
      // generation instead of starting another one, so a burst of plans costs one restart.
      auto plan = session::plan(media, generation_, rate_, speed_);
      if (!plan) return std::move(plan).error();
      auto window = WindowDecoder::create(std::move(*plan), media.sources, kRenderCapacity, speed_);
      if (!window) return std::move(window).error();
      // Checked before adopt() takes over the current window, so a refusal leaves the waiting
      // restart as it was.
      if (loop_range_ && !window->loop_fits(frames(loop_range_->first), frames(loop_range_->second)))
        return session::error(kTooManyForMemory);
      window->adopt(std::move(*window_));
      window_.emplace(std::move(*window));
      media_ = std::move(media);
      poll_pending_ = loop_dirty_ = true;
      return {};
    }
    const uint64_t total = frames(media_.duration);
    auto clock = clock_of_generation();
    // A paused or finished session is not running and takes the restart at the end of this method.
    const bool running = clock && (clock->phase == PlaybackPhase::Playing || clock->phase == PlaybackPhase::Buffering);
    if (running && clock->position < total && !awaiting_install_) {
      if (!window_) return session::error("Lecteur indisponible.");
      auto plan = session::plan(media, generation_, rate_, speed_);
      if (!plan) return std::move(plan).error();
      auto window = WindowDecoder::create(std::move(*plan), media.sources, kRenderCapacity, speed_);
      if (!window) return std::move(window).error();
      LoopFrames lf;
      // Only a loop already sent is carried over here. One still marked dirty is set on the new
      // window by turn(), which also sends it to the producer.
      if (!loop_dirty_ && loop_range_) {
        lf = std::pair{frames(loop_range_->first), frames(loop_range_->second)};
        // The playing loop must still fit the new mix.
        if (!window->loop_fits(lf->first, lf->second)) return session::error(kTooManyForMemory);
      }
      // Must be asked of the old window, before adopt() empties it into the new one.
      start_frame_ = window_->restage_frame(clock->position);
      window->adopt(std::move(*window_));
      if (!loop_dirty_) window->set_loop(lf);
      window_.emplace(std::move(*window));
      media_ = std::move(media);
      poll_pending_ = true;
      return {};
    }
    const double at = head_now();
    if (!std::isfinite(at) || at < 0 || at > media_.duration) return session::error(kInvalidPositionOrSpeed);
    return restart(at, speed_, &media);
  }

  // The placement's position in the list is the index the window expects, so the placements must
  // stay in the order the plan was built from. If an id occurs twice, the first one is changed.
  Result<void> envelope(const std::string& id, const TimedEnvelope& points) {
    const AudioError unknown = session::error("Source audio inconnue.");
    if (!media_.placements) return unknown;
    auto& placements = *media_.placements;
    size_t index = 0;
    while (index < placements.size() && placements[index].id != id) ++index;
    if (index == placements.size()) return unknown;
    Envelope env;
    if (points) {
      auto f = envelope_frames(*points, rate_, speed_);
      if (!f) return std::move(f).error();
      env = std::move(*f);
    }
    if (!window_) return session::error("Lecteur indisponible.");
    if (auto r = window_->set_envelope(index, std::move(env)); !r) return r;
    // Stored only after the window accepted the change. Later restarts and rebuilds plan from
    // media_, and envelope_changes() compares the next mix against it.
    placements[index].envelope = points;
    auto clock = clock_of_generation();
    // Without a clock reading, the position where this generation was asked to start stands in. At
    // or past the end there is nothing left to prepare again.
    const uint64_t frame = clock ? clock->position : frames(position_);
    if (frame < frames(media_.duration)) {
      if (!poll_pending_) start_frame_ = window_->restage_frame(frame);
      poll_pending_ = true;
    }
    return {};
  }

  // Rebuilds the output after a device failure; answers the fatal error, if any.
  std::optional<AudioError> rebuild(OutputFailure kind) {
    session::Shared& sh = *shared_;
    if (auto d = recovery_.decide(kind, selection_, std::chrono::steady_clock::now(), output_->telemetry()->stalled());
        !d)
      return std::move(d).error();
    // The head depends on the producer, the rate and the generation, so it is read before any of
    // them is replaced.
    const double pos = head_now();
    const uint32_t old_rate = rate_;
    // Kept beyond the output it came from, since its recording suppression is carried over to the
    // new output further down.
    auto old_telemetry = output_->telemetry();
    output_.reset();
    window_.reset();
    const uint64_t next = generation_ + 1;

    // Holds everything one attempt produces. The members are assigned only from a complete result,
    // so a failed attempt leaves nothing half replaced.
    struct Built {
      OutputSelection selection;
      uint32_t rate;
      std::optional<WindowDecoder> window;
      std::optional<PlaybackProducer> producer;
      std::unique_ptr<ActiveOutput> output;
    };
    SteadyClock clock;
    // Made to be callable more than once: it copies the selection and moves nothing out of the
    // members. It starts from the rate the caller first asked for, so when none was asked for, a
    // device with another default gets its own rate.
    auto attempt = [&]() -> Result<Built> {
      OutputSelection sel = selection_;
      sel.sample_rate = requested_rate_;
      auto caps = driver_.capabilities(sel);
      if (!caps) return std::move(caps).error();
      const uint32_t rate = requested_rate_.value_or(caps->default_rate);
      sel.sample_rate = rate;
      auto plan = session::plan(media_, next, rate, speed_);
      if (!plan) return std::move(plan).error();
      auto window = WindowDecoder::create(std::move(*plan), media_.sources, kRenderCapacity, speed_);
      if (!window) return std::move(window).error();
      auto pair = playback_with(rate, kRenderCapacity, 3 * window->cache_budget(), timing_.fade_in, timing_.fade_out);
      if (!pair) return std::move(pair).error();
      if (auto r = pair->first.reserve(next); !r) return std::move(r).error();
      auto out = driver_.open_playback(sel, std::move(pair->second));
      if (!out) return std::move(out).error();
      Built b{sel, rate, std::move(*window), std::move(pair->first), std::move(*out)};
      return b;
    };
    // The stop flag is handed over because this call keeps the session thread away from turn(),
    // where it is normally tested.
    auto built = output::reopen(attempt, [&] { return sh.stopped.load(); }, clock);
    if (!built) return std::move(built).error();
    selection_ = built->selection;
    window_ = std::move(built->window);
    producer_ = std::move(built->producer);
    output_ = std::move(built->output);
    // The rate must be replaced before frames() runs: 10 s at speed 1 is frame 480000 at 48000 Hz
    // but frame 441000 at 44100 Hz.
    rate_ = built->rate;
    generation_ = next;
    position_ = pos;
    start_frame_ = frames(pos);
    if (auto r = producer_->send(generation_, playback::ControlCommand::set_gain(gain_), shared_->now()); !r)
      return std::move(r).error();
    auto tm = output_->telemetry();
    tm->completion.playing_suppression.store(wants_play_);
    {
      std::lock_guard lock(sh.control_m);
      sh.control.generation = generation_;
      sh.control.position = position_;
      sh.control.rebuild_count += 1;
      // The log keeps the last 16 rebuilds while rebuild_count goes on counting, which lets
      // rebuilds() work out how many entries were dropped.
      if (sh.control.rebuild_log.size() >= 16) sh.control.rebuild_log.erase(sh.control.rebuild_log.begin());
      sh.control.rebuild_log.push_back({old_rate, rate_, static_cast<uint8_t>(kind)});
      std::lock_guard route_lock(sh.route_m);
      // Copied under route_m, the lock suppress_completion_for_recording() holds when it sets the
      // flag. Otherwise a change arriving between this copy and the new route would land on the
      // old telemetry and be lost.
      tm->completion.recording_suppression.store(old_telemetry->completion.recording_suppression.load());
      sh.route = {output_->effective(), producer_->status(), tm};
    }
    poll_pending_ = loop_dirty_ = stop_at_dirty_ = awaiting_install_ = true;
    late_ = 0;
    return std::nullopt;
  }

  std::shared_ptr<session::Shared> shared_;
  OutputSelection selection_;
  // The rate from the original selection, empty if none was given. start() writes the rate in use
  // into selection_, so this is the only record of what was asked. It is initialized from
  // selection_, which must stay declared before it.
  std::optional<uint32_t> requested_rate_;
  LocalMedia media_;
  std::string ffmpeg_;
  SessionTiming timing_;
  SessionDriver driver_;
  std::unique_ptr<ActiveOutput> output_;
  std::optional<PlaybackProducer> producer_;
  std::optional<WindowDecoder> window_;
  uint32_t rate_ = 0;
  // Raised by restart() and rebuild(). Commands, clock readings and video messages carrying
  // another number are ignored or refused.
  uint64_t generation_ = 1;
  double speed_ = 1.0;
  // Project seconds at which the current generation starts, not the moving head.
  double position_ = 0;
  bool wants_play_ = false;
  bool auto_paused_ = false;
  float gain_ = 1.0f;
  std::optional<std::pair<double, double>> loop_range_;
  bool loop_dirty_ = false;
  std::optional<double> stop_at_;
  bool stop_at_dirty_ = false;
  // A render from start_frame_ is still to be prepared or completed.
  bool poll_pending_ = true;
  uint64_t start_frame_ = 0;
  // True from a restart or rebuild until the generation's first render is installed. Meanwhile a
  // new mix can replace the plan without another restart.
  bool awaiting_install_ = true;
  size_t late_ = 0;  // sources the installed render of this generation plays silent
  Recovery recovery_;
  std::optional<session::Queued> pending_;
};

// Runs the exit action exactly once, also when the thread body unwinds.
class Cleanup {
 public:
  explicit Cleanup(LocalPlayback::Exit f) : f_(std::move(f)) {}
  ~Cleanup() { run(); }
  void run() {
    // The action is taken out of f_ before it is called, so the destructor finds nothing left
    // after an explicit run().
    if (auto f = std::exchange(f_, nullptr)) f();
  }

 private:
  LocalPlayback::Exit f_;
};

}  // namespace

// Starts the thread and waits for its handshake, so the caller gets either a running session or
// the start error. The output is created, used and closed on that thread; the handle reaches it
// only through the shared state.
Result<std::shared_ptr<LocalPlayback>> LocalPlayback::start_with(OutputSelection selection, LocalMedia media,
                                                                 std::string ffmpeg, SessionTiming timing,
                                                                 Exit on_exit, SessionDriver driver) {
  auto shared = std::make_shared<session::Shared>();
  shared->now = driver.now;
  // Creation counts as a first poll. With a default time point here, the watchdog could see a huge
  // gap on the first turn.
  shared->polled = {shared->now(), std::chrono::system_clock::now()};
  auto handshake = std::make_shared<std::promise<Result<void>>>();
  auto answer = handshake->get_future();
  // Read before media is moved into the thread's closure.
  const double duration = media.duration, fps = media.fps;
  std::thread thread;
  try {
    thread = vm::spawn_named(
        "native-video-probe", [shared, handshake, selection = std::move(selection), media = std::move(media),
                               ffmpeg = std::move(ffmpeg), timing, driver = std::move(driver),
                               on_exit = std::move(on_exit)]() mutable {
          // Declared outside the try block, so the exit action runs after the session body is
          // gone, whichever way that ends.
          Cleanup cleanup(std::move(on_exit));
          std::optional<AudioError> error;
          bool announced = false;
          try {
            SessionThread body(shared, std::move(selection), std::move(media), std::move(ffmpeg), timing,
                               std::move(driver));
            auto started = body.start();
            if (!started) {
              error = std::move(started).error();
            } else {
              handshake->set_value(Result<void>());
              announced = true;
              error = body.run();
            }
            body.close();
          } catch (const std::exception& e) {
            error = session::error(e.what());
          }
          if (error) {
            std::lock_guard lock(shared->control_m);
            // A reason already set by abort() is kept, and the thread's own error only fills an
            // empty one. This comes before the queue is closed, so requesters woken by the closing
            // can find the reason.
            if (!shared->control.stop_reason) shared->control.stop_reason = *error;
            shared->control.wants_play = false;
          }
          // A promise can be set only once, so this answers only if the start was not announced,
          // as after a start error or an exception.
          if (!announced) handshake->set_value(error ? Result<void>(*error) : Result<void>());
          shared->stopped.store(true);
          shared->requests.close();
          cleanup.run();
        });
  } catch (const std::system_error& e) {
    return session::error(vm::os_error_text(e.code().value()));
  }
  Result<void> started = AudioError{AudioErrorCode::DecodeFailed, "Le moteur audio a été interrompu."};
  try {
    started = answer.get();
  } catch (const std::future_error&) {
    thread.detach();
    return AudioError{AudioErrorCode::DecodeFailed, "Le moteur audio a été interrompu."};
  }
  if (!started) {
    // The thread has already answered and is on its way out; it must be joined, because destroying
    // a joinable std::thread terminates the program.
    thread.join();
    return std::move(started).error();
  }
  std::shared_ptr<LocalPlayback> handle(new LocalPlayback());
  handle->shared_ = std::move(shared);
  handle->thread_ = std::move(thread);
  handle->duration_ = duration;
  handle->fps_ = fps;
  return handle;
}

LocalPlayback::~LocalPlayback() { shutdown(); }

// Queues the request and blocks until the session thread answers with its generation, or until the
// session ends. When it can't be served, a recorded stop reason takes precedence over the generic
// error.
Result<uint64_t> LocalPlayback::request(session::Request r) {
  session::Shared& sh = *shared_;
  const bool urgent = r.kind == session::Request::Kind::Command &&
                      (r.command.kind == SessionCommand::Kind::Seek || r.command.kind == SessionCommand::Kind::Rate);
  // A seek or a speed change makes the preparation under way pointless, so the running poll is
  // told to give up.
  if (urgent) sh.interrupt.store(true);
  auto reply = std::make_shared<std::promise<Result<uint64_t>>>();
  auto answer = reply->get_future();
  const auto pushed = sh.requests.try_push({std::move(r), reply, sh.now()});
  if (pushed == session::Queue::Push::Full) {
    if (auto s = stopped_by()) return *s;
    return AudioError{AudioErrorCode::DeviceBusy, "Le lecteur est occupé."};
  }
  const AudioError gone{AudioErrorCode::DecodeFailed, "Le lecteur est arrêté."};
  if (pushed == session::Queue::Push::Closed) {
    if (auto s = stopped_by()) return *s;
    return gone;
  }
  // The queue must hold the last reference to the promise. If close() then drops the request, the
  // promise breaks and get() throws instead of waiting forever.
  reply.reset();
  // Raised again because a turn may have cleared the first signal before the request was in the
  // queue, and would then poll without being interrupted.
  if (urgent) sh.interrupt.store(true);
  try {
    return answer.get();
  } catch (const std::future_error&) {
    if (auto s = stopped_by()) return *s;
    return gone;
  }
}

Result<uint64_t> LocalPlayback::command(const SessionCommand& c) {
  session::Request r;
  r.kind = session::Request::Kind::Command;
  r.command = c;
  return request(std::move(r));
}

Result<uint64_t> LocalPlayback::set_mix(LocalMedia media) {
  session::Request r;
  r.kind = session::Request::Kind::Mix;
  r.media = std::move(media);
  return request(std::move(r));
}

Result<uint64_t> LocalPlayback::set_envelope(std::string source_id, TimedEnvelope points) {
  session::Request r;
  r.kind = session::Request::Kind::Envelope;
  r.source_id = std::move(source_id);
  r.points = std::move(points);
  return request(std::move(r));
}

std::optional<AudioError> LocalPlayback::stopped_by() const {
  std::lock_guard lock(shared_->control_m);
  return shared_->control.stop_reason;
}

bool LocalPlayback::failed() const { return stopped_by().has_value(); }

// Records the reason and signals the thread without waiting for it, unlike shutdown(). The reason
// is stored before stopped, so it is in place by the time the thread sees the flag.
void LocalPlayback::abort(AudioError reason) {
  {
    std::lock_guard lock(shared_->control_m);
    shared_->control.stop_reason = std::move(reason);
    shared_->control.wants_play = false;
  }
  shared_->stopped.store(true);
  shared_->interrupt.store(true);
}

void LocalPlayback::shutdown() {
  if (!shared_) return;
  shared_->stopped.store(true);
  shared_->interrupt.store(true);
  // With concurrent calls, the second waits here until the first has joined, then finds nothing
  // left to join.
  std::lock_guard lock(thread_m_);
  if (thread_.joinable()) thread_.join();
}

void LocalPlayback::completion_sound() {
  std::lock_guard lock(shared_->control_m);
  // The sound is requested only while the session is alive and not meant to play. control_m stays
  // held through the request, so the published wish to play can't change in between.
  if (shared_->stopped.load() || shared_->control.stop_reason || shared_->control.wants_play) return;
  std::lock_guard route_lock(shared_->route_m);
  if (shared_->route.telemetry) shared_->route.telemetry->completion.request();
}

void LocalPlayback::suppress_completion_for_recording(bool active) {
  std::lock_guard lock(shared_->route_m);
  if (!shared_->route.telemetry) return;
  if (active) shared_->route.telemetry->completion.cancel();
  shared_->route.telemetry->completion.recording_suppression.store(active);
}

// Time since the last snapshot() by the monotonic and by the system clock. The system clock can be
// set back, which would make its gap negative, so that one is cut off at zero.
std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> LocalPlayback::poll_gap() const {
  std::pair<Clock::time_point, std::chrono::system_clock::time_point> p;
  {
    std::lock_guard lock(shared_->polled_m);
    p = shared_->polled;
  }
  const auto mono = shared_->now() - p.first;
  auto wall = std::chrono::system_clock::now() - p.second;
  if (wall.count() < 0) wall = wall.zero();
  return {std::chrono::duration_cast<std::chrono::nanoseconds>(mono),
          std::chrono::duration_cast<std::chrono::nanoseconds>(wall)};
}

// Answers the total and the entries after the cursor; the total serves as the next cursor. With 20
// rebuilds and 16 kept, 4 were dropped: cursor 6 skips 2 entries and returns 14, cursor 0 returns
// all 16, and cursor 20 returns none.
std::pair<uint64_t, std::vector<Rebuild>> LocalPlayback::rebuilds(uint64_t cursor) const {
  std::lock_guard lock(shared_->control_m);
  const auto& log = shared_->control.rebuild_log;
  const uint64_t len = log.size(), total = shared_->control.rebuild_count;
  const uint64_t dropped = total - len;
  const uint64_t first = std::min(cursor > dropped ? cursor - dropped : 0, len);
  return {total, std::vector<Rebuild>(log.begin() + static_cast<ptrdiff_t>(first), log.end())};
}

SessionSnapshot LocalPlayback::snapshot() {
  session::Shared& sh = *shared_;
  {
    std::lock_guard lock(sh.polled_m);
    // Each snapshot also counts as the sign of life the watchdog looks for.
    sh.polled = {sh.now(), std::chrono::system_clock::now()};
  }
  std::lock_guard lock(sh.control_m);
  // Both locks are held together because rebuild() changes the generation and the route under
  // both. A snapshot can't pair the new generation with the old rate.
  std::lock_guard route_lock(sh.route_m);
  const session::Control& ctl = sh.control;
  const session::Route& route = sh.route;
  SessionSnapshot s;
  const double rate = route.effective.sample_rate;
  const double speed = ctl.speed;
  auto clamp_duration = [&](double p) { return std::isnan(duration_) ? p : std::min(p, duration_); };
  std::optional<playback::ClockReading> clock;
  if (route.status) clock = route.status->read_clock();
  // Until the clock reports the current generation, the other branch answers with the requested
  // position. After a seek, the snapshot therefore shows the target and not the old head.
  if (clock && clock->generation == ctl.generation && clock->phase != PlaybackPhase::Preparing) {
    s.generation = clock->generation;
    s.phase = ctl.stop_reason ? PlaybackPhase::Error : clock->phase;
    // The reverse of to_frames(): frame 240000 at 48000 Hz and speed 2 is 10 s of the project.
    s.position = clamp_duration(static_cast<double>(clock->position) * speed / rate);
    s.underruns = clock->underruns;
    s.start_outcome = clock->start_outcome;
    if (clock->start_outcome == StartOutcome::Joined)
      s.start_offset = static_cast<double>(clock->start_shift) * speed / rate;
    // A reading older than half a second still gives the position, but it is no longer reported as
    // advancing and has no audible time, so nothing is extrapolated from it.
    if (clock->clock_age <= 0.5) {
      s.clock_age_seconds = clock->clock_age;
      // The clock's own speed is multiplied by the session speed, giving project seconds per
      // second of real time.
      s.clock_rate = clock->speed * speed;
      s.loop_iteration = clock->loop_iteration;
      s.advancing = clock->advancing && !ctl.stop_reason;
      if (clock->audible) s.audible_seconds = static_cast<double>(*clock->audible) * speed / rate;
    } else {
      s.advancing = false;
      s.loop_iteration = 0;
      s.clock_rate = speed;
    }
  } else {
    s.generation = ctl.generation;
    s.phase = ctl.stop_reason ? PlaybackPhase::Error : PlaybackPhase::Preparing;
    s.position = clamp_duration(ctl.position);
    s.clock_rate = speed;
  }
  s.speed = speed;
  s.duration = duration_;
  s.fps = fps_;
  s.wants_play = ctl.wants_play;
  s.error = ctl.stop_reason;
  s.effective = route.effective;
  // A list noted for an earlier generation is left out, so after a restart no source is reported
  // silent on the strength of the previous render.
  if (ctl.late_generation == s.generation && s.phase != PlaybackPhase::Preparing) s.late_sources = ctl.late_sources;
  return s;
}

}  // namespace vm::audio
