/*
 * Mixes the sources of a plan into stereo frames from cached PCM blocks. with_capacity() validates
 * the plan and sizes the per-source state up front; render() then refuses a range with missing PCM
 * before mixing any of it, and otherwise sums the active sources with their gain ramps, envelopes
 * and the master level. restrict() narrows the active sources to one or two windows, and rendered_
 * lets skipped ramps catch up later. inherit_levels() moves ramp and envelope state to a
 * successor, so a changed plan goes on from the levels last used.
 */
#include "velmaris/audio/mix.hpp"

#include <algorithm>
#include <cmath>

namespace vm::audio {

namespace {
// Marks a source in active_; another stamp is the value of rendered_ when its ramps were last
// brought up to date.
constexpr uint64_t kActiveStamp = UINT64_MAX;

bool gain_ok(float g) { return std::isfinite(g) && g >= 0.0f; }  // -0 passes

// Ranges are half-open, so touching or empty ones do not overlap: 0 to 10 and 10 to 20 share no
// frame.
bool overlaps(uint64_t s, uint64_t e, uint64_t from, uint64_t to) { return s < e && from < to && s < to && from < e; }
}  // namespace

bool valid_envelope(std::span<const EnvPoint> points) {
  if (points.size() > kMaxEnvelopePoints) return false;
  for (size_t i = 0; i < points.size(); ++i) {
    const float g = points[i].gain;
    if (!std::isfinite(g) || g < 0.0f || g > 4.0f) return false;
    // Equal frames are allowed and form a step.
    if (i > 0 && points[i].frame < points[i - 1].frame) return false;
  }
  return true;
}

// Panning only lowers the far side: gain 1 with pan 0.25 gives 0.75 left and 1 right.
std::pair<double, double> channel_gains(float gain, float pan) {
  const float p = std::clamp(pan, -1.0f, 1.0f);
  const float left = (1.0f - std::max(p, 0.0f)) * gain;
  const float right = (1.0f + std::min(p, 0.0f)) * gain;
  return {static_cast<double>(left), static_cast<double>(right)};
}

Result<Renderer> Renderer::with_capacity(MixPlan plan, uint64_t capacity) {
  const AudioError invalid{AudioErrorCode::UnsupportedConfig, kInvalidMixPlan};
  if (plan.generation < 1 || plan.generation > kMaxGeneration) return invalid;
  if (plan.rate < 8000 || plan.rate > 384000) return invalid;
  if (capacity < 1 || capacity > kMaxRendererCapacity) return invalid;
  if (!gain_ok(plan.gain) || plan.sources.size() > kMaxPlanSources) return invalid;
  std::vector<uint32_t> ids;
  ids.reserve(plan.sources.size());
  for (const MixSource& s : plan.sources) {
    if (!gain_ok(s.gain) || !std::isfinite(s.pan)) return invalid;
    if (s.envelope && !valid_envelope(*s.envelope)) return invalid;
    // Proves that start + length and offset + length fit in 64 bits; source_starved() and
    // restrict() add them unchecked.
    if (s.start > UINT64_MAX - s.length || s.offset > UINT64_MAX - s.length) return invalid;
    ids.push_back(s.source);
  }
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return invalid;

  Renderer r;
  const size_t n = plan.sources.size();
  r.ramps_.reserve(n);
  for (const MixSource& s : plan.sources) {
    auto [l, rt] = channel_gains(s.gain, s.pan);
    Ramp a, b;
    a.set(l);
    b.set(rt);
    r.ramps_.emplace_back(a, b);
  }
  r.blocks_.assign(n, nullptr);
  r.envelopes_.assign(n, EnvState{});
  // Reserved for n indices, so restrict() refills the list without allocating.
  r.active_.reserve(n);
  for (size_t i = 0; i < n; ++i) r.active_.push_back(i);
  r.stamps_.assign(n, kActiveStamp);
  r.silent_.assign(n, 0);
  r.master_.set(plan.muted ? 0.0 : static_cast<double>(plan.gain));
  r.capacity_ = capacity;
  // Ten milliseconds: 480 frames at 48,000 Hz.
  r.ramp_frames_ = std::max<uint32_t>(1, plan.rate / 100);
  // Moved last, since the lines above still read plan.
  r.plan_ = std::move(plan);
  return r;
}

double Renderer::envelope_at(size_t i, uint64_t n) noexcept {
  EnvState& st = envelopes_[i];
  const auto& env = plan_.sources[i].envelope;
  double e = 1.0;
  if (env) {
    const std::vector<EnvPoint>& pts = *env;
    // The cursor counts the points at or before n. A call for the next frame just moves it on; a
    // seek searches afresh.
    if (n == st.next) {
      while (st.cursor < pts.size() && pts[st.cursor].frame <= n) ++st.cursor;
    } else {
      st.cursor = static_cast<uint64_t>(
          std::upper_bound(pts.begin(), pts.end(), n, [](uint64_t f, const EnvPoint& p) { return f < p.frame; }) -
          pts.begin());
    }
    st.next = n + 1;
    // Only frames between two points are interpolated; before the first and from the last on, e
    // stays 1.0. Points at frame 0 with 1.0 and frame 100 with 0.5 give 0.75 at frame 50.
    if (st.cursor != 0 && st.cursor != pts.size()) {
      const EnvPoint& a = pts[st.cursor - 1];
      const EnvPoint& b = pts[st.cursor];
      const double span = static_cast<double>(b.frame - a.frame);
      const double t = span > 0 ? static_cast<double>(n - a.frame) / span : 1.0;
      e = static_cast<double>(a.gain) + (static_cast<double>(b.gain) - static_cast<double>(a.gain)) * t;
    }
  }
  // Fades from the value left by an earlier envelope: with 480 frames the old share runs from
  // 479/480 down to 0.
  if (st.remaining > 0) {
    --st.remaining;
    e = e + (st.previous - e) * (static_cast<double>(st.remaining) / static_cast<double>(ramp_frames_));
  }
  st.value = e;
  return e;
}

MixResult Renderer::render(const PcmCache& pcm, std::span<const SourceEnd> ends, uint64_t position,
                           StereoFrame* out, uint64_t frames) noexcept {
  for (uint64_t i = 0; i < frames; ++i) out[i] = StereoFrame{};
  if (frames > capacity_) return {0, MixStatus::TooLong, false};
  if (position > UINT64_MAX - frames) return {0, MixStatus::PositionOverflow, false};
  const uint64_t stop = std::min(plan_.end, position + frames);
  if (position >= stop) return {0, MixStatus::Ok, false};
  // Tested before the frame loop, so a starved call leaves ramps and envelopes where they were and
  // can be repeated.
  if (starved(pcm, ends, position, stop)) return {0, MixStatus::Ok, true};
  // Pointers from the previous call may no longer match the cache passed now.
  for (size_t i : active_) blocks_[i] = nullptr;

  const uint64_t generation = plan_.generation;
  for (uint64_t n = position; n < stop; ++n) {
    double ml = 0, mr = 0;
    for (size_t i : active_) {
      auto& [rl, rr] = ramps_[i];
      // Advanced even outside the source's range, so a ramp lasts the same output time for each
      // active source.
      rl.advance();
      rr.advance();
      const MixSource& s = plan_.sources[i];
      if (n < s.start || n - s.start >= s.length || silent_[i]) continue;
      const double e = envelope_at(i, n);
      // Timeline frame to source frame: start 1000, offset 200 and n 1050 give 250.
      const uint64_t sf = n - s.start + s.offset;
      const PcmBlock* b = blocks_[i];
      if (!b || sf < b->start || sf >= b->end()) {
        b = pcm.find(s.source, sf);
        if (b && b->generation != generation) b = nullptr;
        blocks_[i] = b;
        if (!b) continue;
      }
      const StereoFrame& f = b->frames[sf - b->start];
      if (std::isfinite(f.left)) ml += static_cast<double>(f.left) * rl.value * e;
      if (std::isfinite(f.right)) mr += static_cast<double>(f.right) * rr.value * e;
    }
    master_.advance();
    out[n - position] = StereoFrame{static_cast<float>(ml * master_.value), static_cast<float>(mr * master_.value)};
  }
  rendered_ += stop - position;
  return {stop - position, MixStatus::Ok, false};
}

bool Renderer::source_starved(size_t i, const PcmCache& pcm, std::span<const SourceEnd> ends, uint64_t from,
                              uint64_t to) const noexcept {
  if (silent_[i]) return false;
  const MixSource& s = plan_.sources[i];
  const uint64_t lo = std::max(from, s.start);
  const uint64_t hi = std::min(to, s.start + s.length);
  if (lo >= hi) return false;
  uint64_t f = lo - s.start + s.offset;
  const uint64_t b = hi - s.start + s.offset;
  const uint64_t generation = plan_.generation;
  while (f < b) {
    // Nothing is missing from the reported end of a source onwards, though no block covers it.
    for (const SourceEnd& e : ends)
      if (e.generation == generation && e.source == s.source && e.end <= f) return false;
    const PcmBlock* block = pcm.find(s.source, f);
    if (!block || block->generation != generation) return true;
    f = std::min(b, block->end());
  }
  return false;
}

bool Renderer::starved(const PcmCache& pcm, std::span<const SourceEnd> ends, uint64_t from,
                       uint64_t to) const noexcept {
  const bool inside = (from >= window_.first && to <= window_.second) ||
                      (second_window_.first < second_window_.second && from >= second_window_.first &&
                       to <= second_window_.second);
  if (inside) {
    for (size_t i : active_)
      if (source_starved(i, pcm, ends, from, to)) return true;
  } else {
    // active_ was chosen for the windows alone, so elsewhere each source has to be checked.
    for (size_t i = 0; i < plan_.sources.size(); ++i)
      if (source_starved(i, pcm, ends, from, to)) return true;
  }
  return false;
}

void Renderer::restrict(uint64_t from, uint64_t to, const std::pair<uint64_t, uint64_t>* second) {
  active_.clear();
  for (size_t i = 0; i < plan_.sources.size(); ++i) {
    if (stamps_[i] != kActiveStamp) {
      // Frames rendered while the source was left out; the stamp is then renewed, so they are not
      // applied twice.
      const uint64_t gap = rendered_ - stamps_[i];
      ramps_[i].first.advance_by(gap);
      ramps_[i].second.advance_by(gap);
    }
    const MixSource& s = plan_.sources[i];
    const uint64_t end = s.start + s.length;
    const bool on = overlaps(s.start, end, from, to) || (second && overlaps(s.start, end, second->first, second->second));
    if (on) {
      stamps_[i] = kActiveStamp;
      active_.push_back(i);
    } else {
      stamps_[i] = rendered_;
    }
  }
  window_ = {from, to};
  second_window_ = second ? *second : std::pair<uint64_t, uint64_t>{0, 0};
}

bool Renderer::inherit_levels(Renderer& fresh, Renderer& old) noexcept {
  // Copied before the comparisons, so the master level carries over even when the result is false.
  fresh.master_ = old.master_;
  const MixPlan& a = fresh.plan_;
  const MixPlan& b = old.plan_;
  if (a.generation != b.generation || a.rate != b.rate || a.end != b.end || a.gain != b.gain ||
      a.muted != b.muted || a.sources.size() != b.sources.size())
    return false;
  for (size_t i = 0; i < a.sources.size(); ++i) {
    const MixSource &x = a.sources[i], &y = b.sources[i];
    if (x.source != y.source || x.start != y.start || x.offset != y.offset || x.length != y.length) return false;
  }
  for (size_t i = 0; i < a.sources.size(); ++i) {
    auto pair = old.ramps_[i];
    // old skipped this source's ramps, so the copy is first brought up to the present.
    if (old.stamps_[i] != kActiveStamp) {
      const uint64_t gap = old.rendered_ - old.stamps_[i];
      pair.first.advance_by(gap);
      pair.second.advance_by(gap);
    }
    fresh.ramps_[i] = pair;
    const MixSource &x = a.sources[i], &y = b.sources[i];
    if (old.silent_[i] && !fresh.silent_[i]) {
      // A source joining late fades in rather than starting with a click.
      auto [l, r] = channel_gains(x.gain, x.pan);
      fresh.ramps_[i].first.set(0);
      fresh.ramps_[i].second.set(0);
      fresh.ramps_[i].first.start_to(l, fresh.ramp_frames_);
      fresh.ramps_[i].second.start_to(r, fresh.ramp_frames_);
      continue;
    }
    if (x.gain != y.gain || x.pan != y.pan) {
      auto [l, r] = channel_gains(x.gain, x.pan);
      // An unchanged target keeps its ramp: moving pan from 0 to 0.5 restarts the left side only.
      if (fresh.ramps_[i].first.target != l) fresh.ramps_[i].first.start_to(l, fresh.ramp_frames_);
      if (fresh.ramps_[i].second.target != r) fresh.ramps_[i].second.start_to(r, fresh.ramp_frames_);
    }
    if (x.envelope == y.envelope) {
      fresh.envelopes_[i] = old.envelopes_[i];
    } else {
      EnvState st;
      // A different envelope starts from the last value computed and blends into its own curve in
      // envelope_at().
      st.value = st.previous = old.envelopes_[i].value;
      st.remaining = fresh.ramp_frames_;
      fresh.envelopes_[i] = st;
    }
  }
  return true;
}

}  // namespace vm::audio
