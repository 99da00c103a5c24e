/*
 * Plays prepared mixes on the audio thread under commands from another thread. The producer
 * reserves a generation, stages a render and queues commands. The callback reads the generation
 * once per period, drops the state of the former one, applies the queue, then fills the buffer
 * segment by segment through the mixer or the resampler. Stretches of output are noted in History,
 * which maps what is heard now back to a timeline frame. Status carries the results back under a
 * sequence counter, and used renders go back to the pool through retire().
 */
#include "velmaris/audio/playback.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace vm::audio::playback {

namespace {

// Eases from 0 to 1 with no slope at either end; 0.25 gives 0.15625.
double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

// A positive time gives at least one frame, anything else none: 0.01 s at 48,000 Hz makes 480.
uint32_t fade_frames(double seconds, uint32_t rate) {
  if (!std::isfinite(seconds) || !(seconds > 0)) return 0;
  const double f = std::round(seconds * static_cast<double>(rate));
  return static_cast<uint32_t>(std::clamp(f, 1.0, 4294967295.0));
}

uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

// ---- Status ----

void Status::publish(const Fields& f) noexcept {
  // The count is odd while fields are being written and even again after the second increment.
  // This works for one writer at a time.
  seq_.fetch_add(1);
  clock_ns_.exchange(f.clock_ns);
  advancing_.exchange(f.advancing ? 1 : 0);
  generation_.exchange(f.generation);
  position_.exchange(f.position);
  audible_.exchange(f.audible);
  phase_.exchange(f.phase);
  underruns_.exchange(f.underruns);
  speed_.exchange(std::bit_cast<uint64_t>(f.speed));
  loop_iteration_.exchange(f.loop_iteration);
  start_outcome_.exchange(f.start_outcome);
  start_shift_.exchange(static_cast<uint64_t>(f.start_shift));
  seq_.fetch_add(1);
}

std::optional<ClockReading> Status::read_clock() const noexcept {
  // The retries are bounded, so a reader that keeps meeting a write gets nothing rather than
  // waiting.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const uint64_t s1 = seq_.load();
    if (s1 & 1) continue;
    ClockReading c;
    const uint64_t clock_ns = clock_ns_.load();
    c.advancing = advancing_.load() != 0;
    c.generation = generation_.load();
    c.position = position_.load();
    const uint64_t audible = audible_.load();
    const uint64_t phase = phase_.load();
    c.underruns = underruns_.load();
    c.speed = std::bit_cast<double>(speed_.load());
    c.loop_iteration = loop_iteration_.load();
    const uint64_t outcome = start_outcome_.load();
    c.start_shift = static_cast<int64_t>(start_shift_.load());
    // A changed count means that the fields may come from two different publications.
    if (seq_.load() != s1) continue;
    if (audible != kUnknownFrame) c.audible = audible;
    c.phase = phase >= 1 && phase <= 5 ? static_cast<PlaybackPhase>(phase) : PlaybackPhase::Preparing;
    c.start_outcome = outcome >= 1 && outcome <= 5 ? static_cast<StartOutcome>(outcome) : StartOutcome::None;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    c.clock_age = std::max(0.0, elapsed - static_cast<double>(clock_ns) / 1e9);
    return c;
  }
  return std::nullopt;
}

// ---- History ----

void History::push(const HistoryEntry& e) noexcept {
  if (e.frames == 0) return;
  if (count_ == ring_.size()) {
    head_ = (head_ + 1) % ring_.size();
    --count_;
  }
  ring_[(head_ + count_) % ring_.size()] = e;
  ++count_;
}

// Finds the timeline frame that belongs to an output frame. Entries superseded by a later one are
// dropped for good, so queries must not go backwards. An entry starting at output 1000 for frame
// 5000 with speed 0.995 puts output 1100 at 5099.5, returned as 5099.
std::optional<std::pair<uint64_t, HistoryEntry>> History::position(uint64_t frame, uint64_t generation) noexcept {
  while (count_ >= 2 && ring_[(head_ + 1) % ring_.size()].first <= frame) {
    head_ = (head_ + 1) % ring_.size();
    --count_;
  }
  if (count_ == 0) return std::nullopt;
  const HistoryEntry& e = ring_[head_];
  if (e.generation != generation || frame < e.first || frame - e.first >= e.frames) return std::nullopt;
  const double at = e.start + (e.advancing ? static_cast<double>(frame - e.first) * e.speed : 0.0);
  // Clamped by hand, since casting a double outside the range of uint64_t is undefined.
  uint64_t f;
  if (!(at > 0))
    f = 0;
  else if (at >= 18446744073709551615.0)
    f = UINT64_MAX;
  else
    f = static_cast<uint64_t>(std::floor(at));
  return std::pair{f, e};
}

// ---- the pair ----

Result<std::pair<PlaybackProducer, std::unique_ptr<PlaybackCallback>>> playback_with(uint32_t rate, uint64_t capacity,
                                                                                     uint64_t pool_capacity,
                                                                                     double fade_in, double fade_out) {
  if (rate < 8000 || rate > 384000 || capacity < 1 || capacity > kMaxCapacity)
    return AudioError{AudioErrorCode::UnsupportedConfig, kInvalidPlaybackCapacity};
  auto pool = render_pool(kRenderSlots, pool_capacity);
  if (!pool) return std::move(pool).error();
  // Both halves share ownership of the ring, generation and status, so these outlive whichever
  // half is destroyed first.
  auto ring = std::make_shared<CommandRing>();
  auto generation = std::make_shared<std::atomic<uint64_t>>(0);
  auto status = std::make_shared<Status>();
  std::unique_ptr<PlaybackCallback> cb(new PlaybackCallback(rate, capacity, std::move(pool->second)));
  cb->commands_ = ring;
  cb->generation_ = generation;
  cb->status_ = status;
  cb->fade_in_frames_ = fade_frames(fade_in, rate);
  cb->fade_out_frames_ = fade_frames(fade_out, rate);
  cb->sync_deadline_ = std::chrono::steady_clock::now();
  PlaybackProducer producer(std::move(pool->first));
  producer.ring_ = ring;
  producer.generation_ = generation;
  producer.status_ = status;
  producer.rate_ = rate;
  return std::pair<PlaybackProducer, std::unique_ptr<PlaybackCallback>>(std::move(producer), std::move(cb));
}

PlaybackCallback::PlaybackCallback(uint32_t rate, uint64_t capacity, RenderConsumer renders)
    : renders_(std::move(renders)),
      tempo_(rate, capacity),
      scratch_(capacity, StereoFrame{}),
      limiter_(rate, capacity),
      capacity_(capacity),
      crossfade_frames_(rate / 100),
      rate_(rate) {}

// Raises the shared generation but never lowers it; reserving the current one again succeeds. A
// raised value makes the callback drop its renders at its next period.
Result<void> PlaybackProducer::reserve(uint64_t generation) {
  const AudioError stale{AudioErrorCode::StaleGeneration, "Préparation audio remplacée."};
  if (generation < 1 || generation > kMaxGeneration) return stale;
  uint64_t cur = generation_->load();
  for (;;) {
    if (generation < cur) return stale;
    if (generation_->compare_exchange_weak(cur, generation)) return {};
  }
}

Result<void> PlaybackProducer::send(uint64_t generation, const ControlCommand& control, Instant sent) {
  if (generation != generation_->load()) return AudioError{AudioErrorCode::StaleGeneration, "Commande audio périmée."};
  const AudioError invalid{AudioErrorCode::UnsupportedConfig, "Commande de lecture invalide."};
  switch (control.kind) {
    case Control::VideoAnchor:
      // Below 2^53 a frame converts to double exactly, as the arithmetic in join() needs.
      if (control.frame >= (1ull << 53)) return invalid;
      break;
    case Control::Loop:
      if (control.loop && control.loop->second <= control.loop->first) return invalid;
      break;
    case Control::Gain:
      if (!std::isfinite(control.gain) || control.gain < 0.0f || control.gain > 1.0f) return invalid;
      break;
    case Control::SyncTempo:
      // Wider than what is played: render_at() clamps the factor to 0.995 to 1.005.
      if (!std::isfinite(control.factor) || control.factor < 0.98 || control.factor > 1.02) return invalid;
      break;
    default:
      break;
  }
  Command c;
  c.control = control;
  c.generation = generation;
  c.sent = sent;
  if (!ring_->push(c)) return AudioError{AudioErrorCode::DeviceBusy, kRingFull};
  return {};
}

Result<void> PlaybackProducer::install(PreparedRender prepared, uint64_t start, bool play) {
  collect();
  if (prepared.generation() != generation_->load())
    return AudioError{AudioErrorCode::StaleGeneration, "Plan audio périmé."};
  if (prepared.rate() != rate_ || start > prepared.end())
    return AudioError{AudioErrorCode::UnsupportedConfig, "Plan incompatible avec le flux audio."};
  // Tested before staging, because a staged render without a command would hold its slot while the
  // callback never learns of it.
  if (ring_->write_available() == 0) return AudioError{AudioErrorCode::DeviceBusy, kRingFull};
  auto staged = renders_.stage(std::move(prepared));
  auto* where = std::get_if<std::pair<uint64_t, uint32_t>>(&staged);
  if (!where)
    return AudioError{AudioErrorCode::DeviceBusy, "Les buffers audio précédents sont encore utilisés."};
  Command c;
  c.install = true;
  c.generation = generation_->load();
  c.render = where->first;
  c.slot = where->second;
  c.start = start;
  c.play = play;
  if (!ring_->push(c)) return AudioError{AudioErrorCode::BackendFailed, "Publication du plan audio impossible."};
  return {};
}

void PlaybackProducer::collect() {
  while (renders_.collect()) {
  }
}

// ---- the real-time half ----

void PlaybackCallback::retire(std::optional<Handle>& h) noexcept {
  if (h) renders_.retire(h->id, h->slot);
  h.reset();
}

MixResult PlaybackCallback::render_mix(uint64_t position, StereoFrame* out, uint64_t frames) noexcept {
  PreparedRender* cur = current_ ? renders_.get(current_->id, current_->slot) : nullptr;
  // Silence with a failing status, which failed_mix() turns into the error phase.
  if (!cur) {
    for (uint64_t i = 0; i < frames; ++i) out[i] = StereoFrame{};
    return {0, MixStatus::TooLong, false};
  }
  MixResult r = cur->render(position, out, frames);
  // A starved mix leaves the crossfade where it was, to go on once PCM returns.
  if (outgoing_ && crossfade_remaining_ > 0 && r.ok() && !r.starved) {
    const uint64_t m = std::min<uint64_t>(scratch_.size(), frames);
    PreparedRender* old = renders_.get(outgoing_->id, outgoing_->slot);
    if (old)
      old->render(position, scratch_.data(), m);
    else
      std::fill(scratch_.begin(), scratch_.begin() + static_cast<ptrdiff_t>(m), StereoFrame{});
    for (uint64_t i = 0; i < m && crossfade_remaining_ > 0; ++i) {
      // The old mix starts at full weight: with 480 frames, w runs 1, 479/480 and so on down to
      // 1/480.
      const float w = static_cast<float>(crossfade_remaining_) / static_cast<float>(crossfade_frames_);
      out[i].left = scratch_[i].left * w + out[i].left * (1.0f - w);
      out[i].right = scratch_[i].right * w + out[i].right * (1.0f - w);
      --crossfade_remaining_;
    }
  }
  return r;
}

// Renders a short fade-out from position, used when playback stops or a new generation takes over,
// so the sound does not break off. It returns the number of frames written, 0 when there was
// nothing to fade, and leaves position_ alone. The fade does not cross the plan end, the stop
// point or the loop end.
uint64_t PlaybackCallback::tail(uint64_t position, StereoFrame* out, uint64_t frames) noexcept {
  if (!current_) return 0;
  uint64_t limit = plan_end_;
  if (stop_at_) limit = std::min(limit, *stop_at_);
  if (loop_active_ && limit >= loop_end_) limit = loop_end_;
  const uint64_t room = position >= limit ? 0 : limit - position;
  const uint64_t n = std::min({room, frames, static_cast<uint64_t>(fade_out_frames_), capacity_});
  if (n == 0) return 0;
  const MixResult r = render_mix(position, out, n);
  if (!r.ok() || r.starved) {
    for (uint64_t i = 0; i < n; ++i) out[i] = StereoFrame{};
    return 0;
  }
  double o = 1.0;
  if (fade_in_remaining_ > 0) {
    const double L = fade_in_frames_, h = fade_in_remaining_;
    // Takes up the gain of the last faded-in frame, so stopping during a fade-in makes no step:
    // with L = 480 and 240 left this is smooth(240/481).
    o = smooth((L - h) / (L + 1));
  }
  for (uint64_t i = 0; i < n; ++i) {
    const float g = static_cast<float>(o * (1.0 - smooth(static_cast<double>(i + 1) / static_cast<double>(n))));
    out[i].left *= g;
    out[i].right *= g;
  }
  return n;
}

void PlaybackCallback::publish(Instant now, std::optional<uint64_t> latency) noexcept {
  Status::Fields f;
  const auto elapsed = now - status_->started();
  f.clock_ns = elapsed.count() > 0
                   ? static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count())
                   : 0;
  // The buffer being filled is heard after latency frames, so what sounds now was written that
  // many output frames earlier.
  if (latency && output_frames_ >= *latency) {
    if (auto h = history_.position(output_frames_ - *latency, applied_generation_)) {
      f.audible = h->first;
      f.advancing = h->second.advancing;
      f.speed = h->second.speed;
    }
  }
  f.generation = applied_generation_;
  f.position = position_;
  f.phase = static_cast<uint64_t>(phase_);
  f.underruns = underruns_;
  f.loop_iteration = loop_iteration_;
  f.start_outcome = static_cast<uint64_t>(start_outcome_);
  f.start_shift = start_outcome_ == StartOutcome::Joined ? start_shift_ : 0;
  status_->publish(f);
}

void PlaybackCallback::mark_failed() noexcept {
  phase_ = PlaybackPhase::Error;
  wants_play_ = false;
  publish(std::chrono::steady_clock::now(), std::nullopt);
}

void PlaybackCallback::apply(const Command& c, bool was_playing, std::optional<uint64_t> audible,
                             Instant now) noexcept {
  const uint64_t g = applied_generation_;
  if (c.install) {
    PreparedRender* r = renders_.get(c.render, c.slot);
    if (!r) return;
    if (r->generation() != g) {
      renders_.retire(c.render, c.slot);
      return;
    }
    // The first render of a generation sets position and intent. A later one replaces the mix
    // while position_ and wants_play_ go on, so its start and play are ignored.
    if (!current_) {
      const double level = r->renderer().plan().muted ? 0.0 : static_cast<double>(gain_) * r->renderer().plan().gain;
      r->renderer().master().set(level);
      current_ = Handle{c.render, c.slot};
      plan_end_ = r->end();
      position_ = c.start;
      tempo_.reset(c.start);
      wants_play_ = c.play;
    } else {
      // 1 lets the new render take over at once, 2 is an error, and other results need a crossfade
      // if sound is playing.
      const int k = renders_.inherit_levels(current_->id, current_->slot, c.render, c.slot);
      if (k == 2) {
        renders_.retire(c.render, c.slot);
        phase_ = PlaybackPhase::Error;
        wants_play_ = false;
        publish(now, std::nullopt);
        return;
      }
      if (k == 1) {
        retire(current_);
      } else if (phase_ == PlaybackPhase::Playing) {
        // An older crossfade is cut off, as there is room for one outgoing render only.
        retire(outgoing_);
        outgoing_ = current_;
        crossfade_remaining_ = crossfade_frames_;
      } else {
        retire(current_);
      }
      current_ = Handle{c.render, c.slot};
      plan_end_ = r->end();
    }
    phase_ = wants_play_ ? PlaybackPhase::Buffering : PlaybackPhase::Paused;
    return;
  }
  if (c.generation != g) return;
  const ControlCommand& k = c.control;
  auto settle = [&] {
    tempo_.reset(position_);
    sync_factor_ = 1.0;
    pending_anchor_.reset();
    preroll_ = 0;
  };
  switch (k.kind) {
    case Control::Play:
      wants_play_ = true;
      break;
    case Control::Pause:
      // Goes back to the frame being heard, so that what was rendered but not yet heard comes
      // again on resume.
      if (wants_play_ && current_ && audible) position_ = *audible;
      wants_play_ = false;
      settle();
      break;
    case Control::VideoReady:
      video_ready_ = k.ready;
      if (!k.ready) settle();
      break;
    case Control::VideoAnchor:
      video_ready_ = true;
      // An anchor aligns a start; it is of no use to sound already running.
      if (!was_playing) pending_anchor_ = std::pair{k.frame, k.at};
      break;
    case Control::Loop:
      // A loop reaching past the plan turns looping off instead of being shortened.
      loop_active_ = k.loop && k.loop->second <= plan_end_;
      if (loop_active_) {
        loop_start_ = k.loop->first;
        loop_end_ = k.loop->second;
      }
      break;
    case Control::StopAt:
      stop_at_ = k.stop;
      break;
    case Control::Gain: {
      gain_ = k.gain;
      PreparedRender* r = current_ ? renders_.get(current_->id, current_->slot) : nullptr;
      if (!r) break;
      const MixPlan& plan = r->renderer().plan();
      const double level = plan.muted ? 0.0 : static_cast<double>(k.gain) * plan.gain;
      Ramp& m = r->renderer().master();
      // While sounding, the level glides to avoid a click; otherwise it can jump unheard. Starting
      // a ramp only for a new target keeps repeated commands from restarting it.
      if (phase_ == PlaybackPhase::Playing && wants_play_) {
        if (!std::isfinite(level) || level < 0) break;
        if (level != m.target) m.start_to(level, r->renderer().ramp_frames());
      } else {
        m.set(level);
      }
      break;
    }
    case Control::SyncTempo:
      sync_factor_ = k.factor;
      // The correction lapses unless renewed within 500 ms, so a stalled sender cannot leave
      // playback off speed.
      sync_deadline_ = c.sent + std::chrono::milliseconds(500);
      break;
  }
}

// Aligns the first sound with the picture, using an anchor that says which frame belongs to which
// time. If the match cannot be made, position_ stays as it is and start_outcome_ gives the reason.
void PlaybackCallback::join(Instant now, std::optional<uint64_t> latency, uint64_t frames) noexcept {
  if (!pending_anchor_) {
    start_outcome_ = StartOutcome::None;
    return;
  }
  const auto [anchor_frame, anchor_at] = *pending_anchor_;
  pending_anchor_.reset();
  const std::optional<uint64_t> lat = latency ? latency : latency_;
  if (!lat) {
    start_outcome_ = StartOutcome::Latency;
    return;
  }
  const double age = std::chrono::duration<double>(now - anchor_at).count();
  if (age < -0.1 || age > 0.5) {
    start_outcome_ = StartOutcome::Stale;
    return;
  }
  const double rate = rate_;
  // At 48,000 Hz, anchor 48,000 aged 0.02 s with a latency of 480 gives 49,440, the frame due when
  // this buffer is heard. From position_ 48,000 that is a jump of 1,440.
  const double target =
      std::round(static_cast<double>(anchor_frame) + age * rate + static_cast<double>(*lat));
  const double delta = target - static_cast<double>(position_);
  if (delta < -0.25 * rate || delta > 0.5 * rate) {
    start_outcome_ = StartOutcome::Bounds;
    return;
  }
  const int64_t d = std::isnan(delta) ? 0 : static_cast<int64_t>(delta);
  // The sound is ahead, so it waits in silence: -480 makes 480 frames of preroll_.
  if (d < 0) {
    preroll_ = static_cast<uint64_t>(-d);
    start_shift_ = d;
    start_outcome_ = StartOutcome::Joined;
    return;
  }
  const uint64_t moved = position_ + static_cast<uint64_t>(d);
  uint64_t limit = stop_at_ ? std::min(*stop_at_, plan_end_) : plan_end_;
  if (loop_active_) limit = std::min(limit, loop_end_);
  if (moved >= limit) {
    start_outcome_ = StartOutcome::Bounds;
    return;
  }
  PreparedRender* cur = current_ ? renders_.get(current_->id, current_->slot) : nullptr;
  if (!cur) {
    start_outcome_ = StartOutcome::Pcm;
    return;
  }
  // Asks for 0.1 s beyond this buffer, so the jump does not land on PCM about to run out; less is
  // enough near the limit.
  const uint64_t want = std::min(limit - moved, static_cast<uint64_t>(std::floor(0.1 * rate)) + frames);
  if (!cur->covers(moved, want)) {
    start_outcome_ = StartOutcome::Pcm;
    return;
  }
  position_ = moved;
  start_shift_ = d;
  start_outcome_ = StartOutcome::Joined;
}

void PlaybackCallback::stop_here() noexcept {
  wants_play_ = false;
  phase_ = position_ >= plan_end_ ? PlaybackPhase::Ended : PlaybackPhase::Paused;
}

void PlaybackCallback::wrap() noexcept {
  position_ = loop_start_;
  loop_iteration_ += 1;
  tempo_.reset_input(position_);
}

bool PlaybackCallback::failed_mix(const MixResult& r) noexcept {
  if (!r.ok()) {
    phase_ = PlaybackPhase::Error;
    wants_play_ = false;
    return true;
  }
  // wants_play_ stays set, so the next period tries again, starting with a new fade-in.
  if (r.starved) {
    underruns_ += 1;
    phase_ = PlaybackPhase::Buffering;
    return true;
  }
  return false;
}

std::optional<uint64_t> PlaybackCallback::resample(StereoFrame* out, uint64_t n, double ratio, uint64_t segment_end,
                                                   uint64_t output_at) noexcept {
  Tempo& t = tempo_;
  const double ip = t.input_position;
  // Stops at the first output that reaches segment_end: 10 input frames left at ratio 1.005 make
  // ceil(9.95) = 10 outputs.
  n = std::min<uint64_t>(n, std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(
                                                      (static_cast<double>(segment_end) - ip) / ratio))));
  // Takes 32 frames beyond the last one read: from 100 with 10 outputs at ratio 1, the buffer must
  // hold everything below 142. Nothing past segment_end is fetched.
  const uint64_t need =
      std::min(static_cast<uint64_t>(std::floor(ip + static_cast<double>(n - 1) * ratio)) + 33, segment_end);
  const uint64_t buflen = t.buffer.size();
  while (t.filled < buflen && t.base + t.filled < need) {
    const uint64_t m = std::min({need - (t.base + t.filled), capacity_, buflen - t.filled});
    const MixResult r = render_mix(t.base + t.filled, t.buffer.data() + t.filled, m);
    if (failed_mix(r)) return std::nullopt;
    t.filled += m;
  }
  for (uint64_t i = 0; i < n; ++i) out[i] = t.sample(ip + static_cast<double>(i) * ratio, segment_end);
  t.input_position = ip + static_cast<double>(n) * ratio;
  const double keep = std::floor(t.input_position) - 31;
  t.drop_before(keep > 0 ? static_cast<uint64_t>(keep) : 0);
  history_.push({loop_iteration_, output_at, n, ip, ratio, applied_generation_, true});
  return n;
}

std::optional<uint64_t> PlaybackCallback::direct(StereoFrame* out, uint64_t n, uint64_t segment_end,
                                                 uint64_t output_at) noexcept {
  Tempo& t = tempo_;
  const uint64_t s = static_cast<uint64_t>(t.input_position);
  n = std::min(segment_end - s, n);
  uint64_t copied = 0;
  // Frames already rendered ahead for the resampler come first. Mixing them again would move gain
  // ramps and a crossfade on twice.
  if (t.base <= s && t.base + t.filled > s) {
    copied = std::min(n, t.base + t.filled - s);
    std::memcpy(out, t.buffer.data() + (s - t.base), copied * sizeof(StereoFrame));
  }
  if (copied < n) {
    const MixResult r = render_mix(s + copied, out + copied, n - copied);
    if (failed_mix(r)) {
      for (uint64_t i = 0; i < n; ++i) out[i] = StereoFrame{};
      return std::nullopt;
    }
  }
  const uint64_t end = s + n;
  t.ratio = 1.0;
  t.active = false;
  t.input_position = static_cast<double>(end);
  if (copied < n) {
    // Keep the last (at most) 32 frames before the new input position: the left context of
    // the filter should resampling start.
    const uint64_t want_from = end >= 32 ? end - 32 : 0;
    // Older buffer content may be joined only if it reaches s; with a gap, the new frames start
    // the buffer alone.
    const bool contiguous = t.base <= s && t.base + t.filled >= s;
    const uint64_t nb = std::max(want_from, contiguous ? t.base : s);
    // For s = 1000 and n = 10 with at least 22 older frames at hand, the frames from 978 are moved
    // to the front and the 10 new ones follow. The ranges may overlap, hence memmove.
    if (nb < s) std::memmove(t.buffer.data(), t.buffer.data() + (nb - t.base), (s - nb) * sizeof(StereoFrame));
    const uint64_t from_out = std::max(nb, s);
    std::memcpy(t.buffer.data() + (from_out - nb), out + (from_out - s), (end - from_out) * sizeof(StereoFrame));
    t.base = nb;
    t.filled = end - nb;
  } else {
    t.drop_before(end > 31 ? end - 31 : 0);
  }
  history_.push({loop_iteration_, output_at, n, static_cast<double>(s), 1.0, applied_generation_, true});
  return n;
}

// Fills one period. The order matters: the fade-out of an old generation needs its render,
// commands come before the phase is settled, the phase decides whether sound is made, and the
// limiter sees the finished buffer. Status goes out last, before the output count moves on.
void PlaybackCallback::render_at(std::span<StereoFrame> span, std::optional<uint64_t> latency, Instant now) noexcept {
  StereoFrame* out = span.data();
  const uint64_t frames = span.size();
  for (uint64_t i = 0; i < frames; ++i) out[i] = StereoFrame{};
  status_->set_period(frames);
  // Read once, so the whole period works with one generation even if reserve() runs meanwhile.
  const uint64_t g = generation_->load();

  std::optional<uint64_t> audible;
  if (latency && output_frames_ >= *latency) {
    latency_ = latency;
    if (auto h = history_.position(output_frames_ - *latency, g)) audible = h->first;
  }
  // True if the previous period ended with sound, the case where stopping now would cut it off.
  const bool armed = tail_armed_ && frames <= capacity_ && phase_ == PlaybackPhase::Playing;
  tail_armed_ = false;
  uint64_t t = 0;
  bool new_generation = false;
  if (g != applied_generation_) {
    new_generation = true;
    // Must precede the retiring, because tail() renders through current_.
    if (armed) t = tail(position_, out, frames);
    retire(current_);
    retire(outgoing_);
    crossfade_remaining_ = 0;
    applied_generation_ = g;
    phase_ = PlaybackPhase::Preparing;
    start_outcome_ = StartOutcome::None;
    start_shift_ = 0;
    // Sound of the new generation waits until the picture reports ready or sends an anchor.
    video_ready_ = false;
    loop_iteration_ = 0;
    preroll_ = 0;
    tempo_.reset(position_);
    sync_factor_ = 1.0;
    loop_active_ = false;
    stop_at_.reset();
    pending_anchor_.reset();
  }
  const bool was_playing = phase_ == PlaybackPhase::Playing;

  // A command of a generation reserved after `g` was read waits for the next period: applied
  // now it would be taken for a stale one and lost (an install, or the picture's readiness the
  // new generation waits for).
  Command c;
  // Bounded by the ring size, so a busy producer cannot keep the callback here.
  for (size_t k = 0; k < kCommandRing && commands_->read_available() > 0; ++k) {
    if (commands_->front().generation > g) break;
    commands_->pop(c);
    apply(c, was_playing, audible, now);
  }

  bool played = false;
  uint64_t offset = t;
  if (frames > capacity_) {
    phase_ = PlaybackPhase::Error;
    wants_play_ = false;
    history_.push({loop_iteration_, output_frames_, frames, static_cast<double>(position_), 1.0, g, false});
  } else {
    // apply() sets only a provisional phase; this settles it from the state after the commands.
    // Ended and Error last until play is wanted again or the render is gone.
    PlaybackPhase next;
    if (!current_)
      next = PlaybackPhase::Preparing;
    else if (!wants_play_)
      next = (phase_ == PlaybackPhase::Ended || phase_ == PlaybackPhase::Error) ? phase_ : PlaybackPhase::Paused;
    else if (!video_ready_)
      next = PlaybackPhase::Buffering;
    else
      next = PlaybackPhase::Playing;
    phase_ = next;
    if (next != PlaybackPhase::Playing) {
      if (armed && !new_generation && phase_ != PlaybackPhase::Error) tail(position_, out, frames);
      history_.push({loop_iteration_, output_frames_, frames, static_cast<double>(position_), 1.0, g, false});
    } else {
      played = true;
      // Playback begins or resumes here: a fresh fade-in, and a chance to align with the picture.
      if (!was_playing) {
        fade_in_remaining_ = fade_in_frames_;
        join(now, latency, frames);
      }
      pending_anchor_.reset();
      // Generation 0 matches no reserved one, so the old sound's fade-out is not reported as a
      // position of the new plan.
      if (t > 0) history_.push({loop_iteration_, output_frames_, t, static_cast<double>(position_), 1.0, 0, false});
      // Silence owed by join(); it can last several periods, with the position held.
      const uint64_t wait = std::min(frames - offset, preroll_);
      if (wait > 0) {
        history_.push({loop_iteration_, output_frames_ + offset, wait, static_cast<double>(position_), 1.0, g, false});
        preroll_ -= wait;
        offset += wait;
      }
      const uint64_t sound_from = offset;
      // The guard ends the loop even if passes produce nothing, as endless looping would block the
      // audio thread.
      for (int guard = 0; offset < frames && guard < 1'000'000; ++guard) {
        if (stop_at_ && position_ >= std::min(*stop_at_, plan_end_)) {
          stop_here();
          break;
        }
        if (loop_active_ && position_ >= loop_end_) wrap();
        const uint64_t limit = stop_at_ ? std::min(*stop_at_, plan_end_) : plan_end_;
        if (position_ >= limit) {
          stop_here();
          break;
        }
        // One call must not cross a loop end; the next pass wraps and fills the rest.
        const uint64_t segment_end = loop_active_ ? std::min(limit, loop_end_) : limit;
        const double factor = now <= sync_deadline_ ? sync_factor_ : 1.0;
        // Something moved position_, as join() does, so the resampler's buffered input no longer
        // applies.
        if (std::floor(tempo_.input_position) != static_cast<double>(position_)) tempo_.reset(position_);
        uint64_t n = std::min(frames - offset, tempo_.capacity);
        std::optional<uint64_t> produced = 0;
        if (tempo_.input_position < static_cast<double>(segment_end)) {
          const double target = std::isfinite(factor) ? std::clamp(factor, 0.995, 1.005) : 1.0;
          const double step = static_cast<double>(n) * tempo_.max_step;
          StereoFrame* dst = out + offset;
          const uint64_t at = output_frames_ + offset;
          // Back at normal speed the input position may still lie between frames. A drift of at
          // most 0.0001 per frame brings it to a whole one, after which direct() can copy: an
          // offset of 0.03 takes about 300 frames.
          if (target == 1.0 && tempo_.active && std::fabs(tempo_.ratio - 1.0) <= step) {
            const double r = std::round(tempo_.input_position);
            const double d = r - tempo_.input_position;
            const uint64_t k = static_cast<uint64_t>(std::ceil(std::fabs(d) / 0.0001));
            if (k == 0) {
              tempo_.input_position = r;
              produced = direct(dst, n, segment_end, at);
            } else if (k <= n) {
              produced = resample(dst, k, 1.0 + d / static_cast<double>(k), segment_end, at);
              tempo_.ratio = 1.0;
              if (produced && *produced == k) {
                tempo_.input_position = std::round(tempo_.input_position);
                tempo_.active = false;
              } else {
                tempo_.active = true;
              }
            } else {
              produced = resample(dst, n, 1.0 + 0.0001 * (d > 0 ? 1.0 : -1.0), segment_end, at);
              tempo_.ratio = 1.0;
              tempo_.active = true;
            }
          } else if (target != 1.0 || tempo_.active) {
            tempo_.ratio += std::clamp(target - tempo_.ratio, -step, step);
            produced = resample(dst, n, tempo_.ratio, segment_end, at);
            tempo_.active = true;
          } else {
            produced = direct(dst, n, segment_end, at);
          }
        }
        if (!produced) break;  // PCM missing or mixer error: phase already set
        position_ = static_cast<uint64_t>(std::floor(tempo_.input_position));
        offset += *produced;
      }
      // Handles an edge reached exactly at the buffer's end, so the status published now already
      // shows the stop or the wrap.
      if (wants_play_) {
        if (stop_at_ && position_ >= std::min(*stop_at_, plan_end_))
          stop_here();
        else if (loop_active_ && position_ >= loop_end_)
          wrap();
        else if (!loop_active_ && position_ >= plan_end_) {
          wants_play_ = false;
          phase_ = PlaybackPhase::Ended;
        }
      }
      // With 480 frames the steps run from 1/481 to 480/481, and an unfinished fade carries over
      // to later periods. Leading fade-out and preroll are left out.
      for (uint64_t i = sound_from; i < offset && fade_in_remaining_ > 0; ++i) {
        const double L = fade_in_frames_, r = fade_in_remaining_;
        const float gmul = static_cast<float>(smooth((L - r + 1) / (L + 1)));
        out[i].left *= gmul;
        out[i].right *= gmul;
        --fade_in_remaining_;
      }
      // Arms the next period's fade-out only if sound reached the last frame; after a gap there is
      // nothing to fade.
      tail_armed_ = phase_ == PlaybackPhase::Playing && offset == frames && offset > sound_from;
      if (offset < frames)
        history_.push(
            {loop_iteration_, output_frames_ + offset, frames - offset, static_cast<double>(position_), 1.0, g, false});
    }
  }
  // Must run before the limiter: an infinite sample would ask for a gain of 0, and infinity times
  // 0 is NaN.
  zero_non_finite(out, frames);
  limiter_.process(out, frames);
  if (crossfade_remaining_ == 0 || !played) {
    retire(outgoing_);
    crossfade_remaining_ = 0;
  }
  // Published before the count moves on: latency is subtracted from the output position at this
  // buffer's start.
  publish(now, latency);
  output_frames_ = sat_add(output_frames_, frames);
}

}  // namespace vm::audio::playback
