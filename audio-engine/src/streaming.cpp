/*
 * Keeps decoded sound ready for a window of output frames ahead of the play position and turns it
 * into renders. Each source has a worker holding an FFmpeg decoder and sorted blocks of PCM. A
 * poll works out which frames each worker needs, starts or restarts decoders where the held blocks
 * stop, reads what has arrived, and builds a render once enough is there. The staged range noted
 * at each build then tells the caller when to poll again. A loop makes the window continue from
 * the loop's start, and a new decoder can take over the workers of an earlier one.
 */
#include "velmaris/audio/streaming.hpp"

#include <algorithm>
#include <cmath>
#include <thread>
#include <tuple>

namespace vm::audio {

namespace {

AudioError failed(const char* m) { return {AudioErrorCode::DecodeFailed, m}; }

// Stops at the largest value instead of wrapping, so a huge length means "until the end" and not a
// small frame number.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t sat_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// At rate 48000 this is 1,544,192 bytes. It is charged for each simultaneous source, apart from
// the window cache.
uint64_t per_source_bytes(uint32_t rate) { return 32ull * rate + 8192; }

bool regular_file(const MediaInput& in) {
  // Inputs that are not local have no path to test, so they pass here and can only fail once
  // decoding starts.
  if (!in.is_local()) return true;
  const auto& p = std::get<0>(in.where);
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing.
  return p.is_absolute() && std::filesystem::is_regular_file(p, ec);
}

}  // namespace

// The source number is left out on purpose: adopt reuses sound across plans that number their
// sources differently and rewrites the number in the blocks.
bool LocalSource::same_media(const LocalSource& a, const LocalSource& b) {
  return a.input.same_as(b.input) && a.stream == b.stream && a.media_rate == b.media_rate &&
         a.preserve_pitch == b.preserve_pitch && a.media_start == b.media_start;
}

// Does all its checks before it moves anything, so a refused plan starts no decoder. Sources may
// come in another order than in the plan, hence the index kept for each worker.
Result<WindowDecoder> WindowDecoder::create(MixPlan plan, std::vector<LocalSource> sources, uint64_t capacity,
                                            double speed) {
  // The renderer is built only to learn whether the plan and capacity are accepted, then dropped.
  // The plan is passed without a move because the rest of the function still needs it.
  if (auto r = Renderer::with_capacity(plan, capacity); !r) return std::move(r).error();
  const AudioError incomplete = failed("Les médias du plan de lecture sont incomplets.");
  if (sources.size() != plan.sources.size()) return incomplete;
  std::vector<size_t> index(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    auto it = std::find_if(plan.sources.begin(), plan.sources.end(),
                           [&](const MixSource& m) { return m.source == sources[i].source; });
    if (it == plan.sources.end()) return incomplete;
    // With equal counts and each source found in the plan, refusing duplicates makes the match one
    // to one, so no plan source is left without a worker.
    for (size_t j = 0; j < i; ++j)
      if (sources[j].source == sources[i].source) return incomplete;
    index[i] = static_cast<size_t>(it - plan.sources.begin());
  }
  if (!sources.empty()) {
    if (!std::isfinite(speed) || speed < 0.05 || speed > 4) return failed(kInvalidDecode);
    for (const LocalSource& s : sources) {
      DecodeRequest r{plan.generation, 0.0, speed, s.media_start, s.source, s.stream, plan.rate, s.media_rate,
                      s.preserve_pitch, s.format};
      if (!r.validate()) return failed(kInvalidDecode);
      if (!regular_file(s.input)) return failed(kLocalMediaMissing);
    }
  }

  // The window is two seconds longer than the render capacity. With capacity 4096 and rate 48000
  // it is 100096 frames.
  const uint64_t span = sat_add(capacity, 2ull * plan.rate);
  const uint64_t rate1 = std::max<uint32_t>(plan.rate, 1);
  // Peak simultaneous sources and bytes: at one position releases sort before acquisitions.
  std::vector<std::tuple<uint64_t, int, int64_t>> events;
  for (const MixSource& m : plan.sources) {
    const uint64_t s = m.start;
    const uint64_t v = std::min(sat_add(m.start, m.length), plan.end);
    // A source that is empty or starts at or after the plan's end is never heard, so it costs
    // nothing in the budget.
    if (s >= v) continue;
    // Each source is charged for at most one window plus one second of slack, at 8 bytes a frame.
    const uint64_t g = std::min(span, v - s) + rate1;
    if (g >= (1ull << 61)) return failed("Budget audio dépassé.");
    const int64_t bytes = static_cast<int64_t>(8 * g);
    // The first position whose window reaches frame s is s - span + 1. With a span of 100096, a
    // source starting at 480000 is charged from 379905, so it overlaps one that ends at 480000 and
    // the peak is 2.
    events.emplace_back(sat_sub(s, span - 1), +1, bytes);
    events.emplace_back(v, -1, -bytes);
  }
  std::sort(events.begin(), events.end());
  uint64_t count = 0, peak_count = 0;
  __int128 bytes = 0, peak_bytes = 0;
  for (const auto& [pos, dc, db] : events) {
    // Cannot drop below zero, since a source's acquisition sorts before its own release.
    count = dc > 0 ? count + 1 : count - 1;
    bytes += db;
    peak_count = std::max(peak_count, count);
    peak_bytes = std::max(peak_bytes, bytes);
  }
  const unsigned __int128 need = static_cast<unsigned __int128>(peak_count) * per_source_bytes(plan.rate);
  if (need > UINT64_MAX) return failed("Budget audio dépassé.");
  if (need > kSimultaneousBytes) return failed(kTooManySimultaneous);
  if (peak_bytes > static_cast<__int128>(kWindowCacheBudget)) return failed(kTooManyForMemory);

  WindowDecoder w;
  w.speed_ = speed;
  w.capacity_ = capacity;
  w.span_ = span;
  for (size_t i = 0; i < sources.size(); ++i) {
    Worker wk;
    wk.local = std::move(sources[i]);
    wk.plan_index = index[i];
    w.workers_.push_back(std::move(wk));
  }
  w.plan_ = std::move(plan);
  return w;
}

WindowDecoder::~WindowDecoder() {
  // Every child is killed first, so that they all end together before any is waited for.
  for (Worker& w : workers_)
    if (w.decoder) w.decoder->stop();
}

// Parks the decoder after stopping it, so the caller does not wait for the child to exit. The
// unique_ptr passed in is left null, which is how a worker shows that it has no decoder.
void WindowDecoder::stop(std::unique_ptr<Decoder> decoder) {
  if (!decoder) return;
  decoder->stop();
  stopped_.push_back(std::move(decoder));
}

void WindowDecoder::reap_stopped() {
  // Only decoders whose child has exited are destroyed here; the others wait for a later poll.
  std::erase_if(stopped_, [](const std::unique_ptr<Decoder>& d) { return d->exited(); });
}

size_t WindowDecoder::running_decoders() const {
  return static_cast<size_t>(
      std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return w.decoder != nullptr; }));
}

// Splits the window from p into a direct part and, in a loop, a part that continues from the
// loop's start. Loop 1000 to 5000, span 3000 and p 4000 give direct 4000 to 5000 and wrap 1000 to
// 3000.
WindowSpans WindowDecoder::spans(uint64_t p) const {
  WindowSpans sp;
  sp.from = p;
  const uint64_t e = sat_add(p, span_);
  if (loop_ && p < loop_->second) {
    const auto [a, b] = *loop_;
    sp.direct_end = std::min(b, e);
    // No wrap is needed when p is at or before the loop's start, because the direct part then
    // already contains the loop from its first frame.
    if (a < p && b < e) {
      sp.wraps = true;
      sp.wrap_start = a;
      // Stops at p, since frames from p on already belong to the direct part.
      sp.wrap_end = std::min(p, a + (e - b));
    }
  } else {
    // Never falls below p, so later subtractions from direct_end do not wrap around.
    sp.direct_end = std::max(p, std::min(plan_.end, e));
  }
  return sp;
}

// Translates the window into the source's own frames. In each range, required is what must be
// there before a render may be built, and high is how far decoding may go on.
WindowDecoder::Want WindowDecoder::want_of(const Worker& w, const WindowSpans& sp, uint64_t from,
                                           uint64_t ahead) const {
  const MixSource& m = plan_.sources[w.plan_index];
  const uint64_t s = m.start, e = sat_add(m.start, m.length);
  auto map = [&](uint64_t x) { return x - s + m.offset; };
  Want want;
  const uint64_t r = std::min(sat_add(from, ahead), sp.direct_end);
  {
    const uint64_t low = std::max(s, from), high = std::min(e, sp.direct_end);
    // The clamp makes required equal low for a source that starts beyond the required part, so it
    // does not delay the render.
    if (low < high) want.direct = Range{map(low), map(std::clamp(r, low, high)), map(high)};
  }
  if (sp.wraps) {
    const uint64_t a = sp.wrap_start;
    const uint64_t used = sp.direct_end - from;
    // What the direct part does not use of ahead carries over to the wrap. In the example at
    // spans, ahead 1500 uses 1000 directly and asks for 500 more, up to frame 1500.
    const uint64_t r2 = a + std::min(ahead > used ? ahead - used : 0, sp.wrap_end - a);
    const uint64_t low = std::max(s, a), high = std::min(e, sp.wrap_end);
    if (low < high) want.wrap = Range{map(low), map(std::clamp(r2, low, high)), map(high)};
  }
  return want;
}

// Returns the first frame at or after x that is not held, and x itself if nothing covers it.
// Blocks 0-100, 100-250 and 300-400 give 250 for x = 50. Needs blocks sorted and without overlap,
// which insert maintains.
uint64_t WindowDecoder::coverage(const Worker& w, uint64_t x) {
  auto it = std::upper_bound(w.blocks.begin(), w.blocks.end(), x,
                             [](uint64_t v, const PcmBlock& b) { return v < b.end(); });
  for (; it != w.blocks.end() && it->start <= x; ++it) x = it->end();
  return x;
}

bool WindowDecoder::ready(const Worker& w, const Want& want) {
  for (const auto* r : {&want.direct, &want.wrap}) {
    if (!*r) continue;
    const uint64_t c = coverage(w, (*r)->low);
    // A source that ended early counts as ready once its held frames reach that end, or the poll
    // would wait for sound that never comes.
    if (c < (*r)->required && !(w.ended_at && c >= *w.ended_at)) return false;
  }
  return true;
}

// The next frame to decode, with the direct part before the wrap as it is heard first. Empty means
// that both are filled up to high or to the source's end.
std::optional<uint64_t> WindowDecoder::target(const Worker& w, const Want& want) {
  for (const auto* r : {&want.direct, &want.wrap}) {
    if (!*r) continue;
    const uint64_t c = coverage(w, (*r)->low);
    if (c < (*r)->high && (!w.ended_at || c < *w.ended_at)) return c;
  }
  return std::nullopt;
}

// Drops a block that touches neither range and trims the front of one that does. Want starting at
// 500 turns block 300-900 into 500-900. The tail is not trimmed, so a kept block may reach past
// high.
bool WindowDecoder::keep(PcmBlock& block, const Want& want) {
  if (block_end_overflows(block)) return false;
  const uint64_t bs = block.start, be = block.end();
  auto hits = [&](const std::optional<Range>& r) { return r && bs < r->high && r->low < be; };
  const bool direct = hits(want.direct), wrap = hits(want.wrap);
  if (!direct && !wrap) return false;
  uint64_t cut;
  // The cut uses the lower start when the block touches the wrap, so trimming for the direct part
  // cannot remove frames that the wrap needs.
  if (wrap && (!want.direct || want.wrap->low <= want.direct->low))
    cut = want.wrap->low;
  else
    cut = want.direct ? want.direct->low : want.wrap->low;
  if (bs < cut) {
    if (cut >= be) return false;
    block.frames.erase(block.frames.begin(), block.frames.begin() + static_cast<ptrdiff_t>(cut - bs));
    block.start = cut;
  }
  return true;
}

// Adds only frames not yet held, so blocks never overlap. With 100-200 held, a new block 50-300 is
// stored as 50-100 and 200-300, and a block already fully held adds nothing.
void WindowDecoder::insert(std::vector<PcmBlock>& blocks, PcmBlock block) {
  if (block_end_overflows(block) || block.frames.empty()) return;
  const uint64_t bs = block.start, be = block.end();
  std::vector<std::pair<uint64_t, uint64_t>> gaps;
  uint64_t x = bs;
  auto it = std::upper_bound(blocks.begin(), blocks.end(), bs,
                             [](uint64_t v, const PcmBlock& b) { return v < b.end(); });
  // The gaps are gathered before anything is stored, because inserting into the vector would
  // invalidate this iterator.
  for (; it != blocks.end() && it->start < be && x < be; ++it) {
    if (it->start > x) gaps.emplace_back(x, it->start);
    x = std::max(x, it->end());
  }
  if (x < be) gaps.emplace_back(x, be);
  auto place = [&](PcmBlock b) {
    auto at = std::upper_bound(blocks.begin(), blocks.end(), b.start,
                               [](uint64_t v, const PcmBlock& o) { return v < o.start; });
    blocks.insert(at, std::move(b));
  };
  // Nothing overlaps, so the block is moved in whole and its frames are not copied.
  if (gaps.size() == 1 && gaps[0].first == bs && gaps[0].second == be) {
    place(std::move(block));
    return;
  }
  for (const auto& [g0, g1] : gaps) {
    PcmBlock part;
    part.generation = block.generation;
    part.source = block.source;
    part.start = g0;
    part.frames.assign(block.frames.begin() + static_cast<ptrdiff_t>(g0 - bs),
                       block.frames.begin() + static_cast<ptrdiff_t>(g1 - bs));
    place(std::move(part));
  }
}

bool WindowDecoder::needs_start(size_t index, uint64_t at) const {
  const Worker& w = workers_[index];
  // A decoder only moves forward, so a target behind it needs a new one. A target up to two
  // seconds ahead is reached by reading on; at rate 48000, 96000 frames ahead reads on and 96001
  // restarts. The second test must precede the subtraction, which would wrap.
  return !w.decoder || at < w.decoded_to || at - w.decoded_to > 2ull * plan_.rate;
}

Status WindowDecoder::start(size_t index, uint64_t at, const std::atomic<bool>& cancel, const std::string& ffmpeg) {
  Worker& w = workers_[index];
  if (!needs_start(index, at)) return {};
  stop(std::move(w.decoder));
  // Reading resumes from here, so the position must match the frame asked of the new child.
  w.decoded_to = at;
  if (cancel.load()) return AudioError{AudioErrorCode::StaleGeneration, "Préparation audio annulée."};
  DecodeRequest r;
  r.generation = plan_.generation;
  // Undoes the frame conversion of the plan: frame 240000 at speed 2 and rate 48000 is 10 s into
  // the media.
  r.start = static_cast<double>(at) * speed_ / static_cast<double>(plan_.rate);
  r.speed = speed_;
  r.media_start = w.local.media_start;
  r.source = w.local.source;
  r.stream = w.local.stream;
  r.rate = plan_.rate;
  r.media_rate = w.local.media_rate;
  r.preserve_pitch = w.local.preserve_pitch;
  r.format = w.local.format;
  auto d = Decoder::spawn_input(process_command(ffmpeg), w.local.input, r);
  if (!d) return std::move(d).error();
  w.decoder = std::move(*d);
  return {};
}

// Yields a render, an empty optional when too little has arrived within the budget, or an error.
// Decoders and blocks stay in the workers between calls, so the next poll goes on from there.
Result<std::optional<PreparedRender>> WindowDecoder::poll(uint64_t from, uint64_t ahead,
                                                          std::chrono::nanoseconds budget,
                                                          const std::atomic<bool>& cancel,
                                                          const std::string& ffmpeg, size_t late_below) {
  if (from > plan_.end) return failed("Position de lecture invalide.");
  reap_stopped();
  const WindowSpans sp = spans(from);
  std::vector<Want> wants(workers_.size());
  std::vector<size_t> active;
  for (size_t i = 0; i < workers_.size(); ++i) {
    Worker& w = workers_[i];
    wants[i] = want_of(w, sp, from, ahead);
    if (!wants[i].any()) {
      // A source outside the window gives up its child and its memory, and is decoded afresh if
      // the window comes back to it.
      stop(std::move(w.decoder));
      w.blocks.clear();
      w.ended_at.reset();
      continue;
    }
    active.push_back(i);
    std::vector<PcmBlock> kept;
    kept.reserve(w.blocks.size());
    for (PcmBlock& b : w.blocks)
      if (keep(b, wants[i])) kept.push_back(std::move(b));
    w.blocks = std::move(kept);
  }
  // Starting an FFmpeg child takes milliseconds (tens on a loaded machine): one call starts the
  // decoders its budget allows, at least one, and reads the ones running, so that the first
  // started delivers while the others start.
  const auto now0 = std::chrono::steady_clock::now();
  const auto deadline = now0 + budget;
  // Chosen once per poll: sources held back for the head start stay held until a later call, even
  // if the head becomes ready during this one.
  const std::optional<size_t> head = head_start(active, wants, now0);
  bool spawned = false;
  // True means that the source needs a new child but must wait. False means that no start is
  // needed or that it may start now, and in that case the start is already counted, so the caller
  // must go on to it.
  auto spawn_held = [&](size_t i, uint64_t at) {
    if (!needs_start(i, at)) return false;
    if (head && i != *head) return true;
    if (spawned && std::chrono::steady_clock::now() >= deadline) return true;
    spawned = true;
    return false;
  };
  // Starts come before any reading, so the new children decode side by side while the loop below
  // collects.
  for (size_t i : active)
    if (auto c = target(workers_[i], wants[i])) {
      if (spawn_held(i, *c)) continue;
      if (auto s = start(i, *c, cancel, ffmpeg); !s) return std::move(s).error();
    }
  std::vector<uint8_t> unready(active.size(), 0);
  for (;;) {
    bool all_ready = true, arrived = false;
    size_t not_ready = 0;
    for (size_t k = 0; k < active.size(); ++k) {
      const size_t i = active[k];
      Worker& w = workers_[i];
      // Reads with no wait, so one slow source does not keep the others from being emptied.
      while (auto c = target(w, wants[i])) {
        if (spawn_held(i, *c)) break;
        if (auto s = start(i, *c, cancel, ffmpeg); !s) return std::move(s).error();
        auto step = w.decoder->poll_block(cancel, std::chrono::nanoseconds(0));
        if (!step) {
          // Clears the worker after an error, so that a later poll starts it again with nothing
          // left from the failed decoder.
          w.decoder.reset();
          w.blocks.clear();
          w.ended_at.reset();
          return std::move(step).error();
        }
        if (step->kind == DecodeStep::Kind::Pending) break;
        arrived = true;
        if (step->kind == DecodeStep::Kind::Finished) {
          // The end is fixed at the last frame delivered. The loop then asks for a target again,
          // as an earlier gap, such as the wrap part, may still need a new decoder.
          w.ended_at = w.decoded_to;
          w.decoder.reset();
          continue;
        }
        PcmBlock& b = step->block;
        if (block_end_overflows(b)) return failed("Position PCM invalide.");
        // Advances even if the block is then dropped, so reading through an unwanted stretch still
        // gets nearer to the target.
        w.decoded_to = b.end();
        if (keep(b, wants[i])) {
          b.generation = plan_.generation;
          b.source = w.local.source;
          insert(w.blocks, std::move(b));
        }
      }
      unready[k] = ready(w, wants[i]) ? 0 : 1;
      if (unready[k]) {
        all_ready = false;
        ++not_ready;
      }
    }
    // Also true when no source is active, so a silent stretch gives a render on the first pass.
    if (all_ready) {
      std::fill(unready.begin(), unready.end(), 0);
      auto built = build(active, unready, sp, from, ahead);
      if (!built) return std::move(built).error();
      return std::optional<PreparedRender>(std::move(*built));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      // At the deadline a partial render needs at least one ready source and fewer than late_below
      // late ones: with 5 active and a limit of 3, up to 2 may be missing. A limit of 0 turns this
      // off.
      if (not_ready < active.size() && not_ready < late_below) {
        auto built = build(active, unready, sp, from, ahead);
        if (!built) return std::move(built).error();
        return std::optional<PreparedRender>(std::move(*built));
      }
      return std::optional<PreparedRender>();
    }
    // Sleeps only after a pass that brought nothing, for 1 ms at most and not beyond the deadline.
    if (!arrived)
      std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(std::chrono::milliseconds(1), deadline - now));
  }
}

// FFmpeg children starting together share the processor: fifteen of them make the first to
// deliver come several times later than one alone, and on a loaded machine later still. While
// nothing in the window can sound, one source (a decoder already on its way, else the first to
// start) therefore starts alone, and the others wait until it is ready or kHeadStart has passed.
std::optional<size_t> WindowDecoder::head_start(const std::vector<size_t>& active, const std::vector<Want>& wants,
                                                std::chrono::steady_clock::time_point now) {
  if (head_released_) return std::nullopt;
  if (!head_) {
    std::optional<size_t> running, first;
    size_t waiting = 0;
    for (size_t i : active) {
      const Worker& w = workers_[i];
      if (ready(w, wants[i])) {
        head_released_ = true;  // something sounds already: every decoder starts as usual
        return std::nullopt;
      }
      if (auto c = target(w, wants[i]); c && needs_start(i, *c)) {
        ++waiting;
        if (!first) first = i;
      } else if (w.decoder && !running) {
        running = i;
      }
    }
    // The first source to start is itself counted as waiting, so without a running decoder it
    // takes two for anyone to be held back.
    if (waiting < (running ? 1u : 2u)) {
      head_released_ = true;  // nobody would wait
      return std::nullopt;
    }
    head_ = running ? running : first;
    head_until_ = now + kHeadStart;
  }
  const bool live = std::find(active.begin(), active.end(), *head_) != active.end();
  // The head start also ends if the chosen source has left the window, or the others would wait
  // for one that is no longer decoded.
  if (now < head_until_ && live && !ready(workers_[*head_], wants[*head_])) return head_;
  head_released_ = true;
  return std::nullopt;
}

Result<PreparedRender> WindowDecoder::build(const std::vector<size_t>& active, const std::vector<uint8_t>& late,
                                            const WindowSpans& sp, uint64_t from, uint64_t ahead) {
  auto cache = PcmCache::create(cache_budget_, plan_.generation);
  if (!cache) return std::move(cache).error();
  std::vector<SourceEnd> ends;
  std::vector<uint32_t> left_out;
  for (size_t k = 0; k < active.size(); ++k) {
    const Worker& w = workers_[active[k]];
    // A late source adds no blocks, not even those already held, and is silenced for the whole
    // render.
    if (late[k]) {
      left_out.push_back(w.local.source);
      continue;
    }
    for (const PcmBlock& b : w.blocks)
      if (auto s = cache->insert(b); !s) return std::move(s).error();
    if (w.ended_at) ends.push_back(SourceEnd{plan_.generation, *w.ended_at, w.local.source});
  }
  // Repeats the limits that want_of used for required, so the staged range covers just what the
  // ready sources are known to hold.
  const uint64_t r = std::min(sat_add(from, ahead), sp.direct_end);
  uint64_t r2 = 0;
  if (sp.wraps) {
    const uint64_t used = sp.direct_end - from;
    r2 = sp.wrap_start + std::min(ahead > used ? ahead - used : 0, sp.wrap_end - sp.wrap_start);
  }
  staged_start_ = from;
  staged_end_ = r;
  staged_wrap_ = sp.wraps && sp.wrap_start < r2;
  staged_wrap_start_ = sp.wrap_start;
  staged_wrap_end_ = r2;
  staged_complete_ =
      left_out.empty() && sat_add(from, ahead) >= sp.direct_end && (!sp.wraps || r2 == sp.wrap_end);
  auto prepared = PreparedRender::create(plan_, std::move(*cache), std::move(ends), capacity_);
  if (!prepared) return std::move(prepared).error();
  for (size_t k = 0; k < active.size(); ++k)
    if (late[k]) prepared->renderer().hold_silent(workers_[active[k]].plan_index);
  late_ = std::move(left_out);
  // The whole window is made active: what the render holds beyond the required part is
  // played too when decoding runs late.
  const std::pair<uint64_t, uint64_t> wrap{sp.wrap_start, sp.wrap_end};
  prepared->restrict(from, sp.direct_end, sp.wraps ? &wrap : nullptr);
  return prepared;
}

// Asks for a new render when less than about one second of staged sound is left after p. Outside a
// loop with rate 48000 and staged end 200000, that begins at p = 152000.
bool WindowDecoder::needs_refresh(uint64_t p) const {
  const uint64_t q = plan_.rate, s = staged_start_, e = staged_end_;
  if (!loop_ || p >= loop_->second) {
    if (p < s) return true;
    if (e >= plan_.end) return false;
    return sat_add(p, q) >= e;
  }
  const auto [a, b] = *loop_;
  // How far the staged sound goes from the loop's start, or the start itself if no wrap was staged
  // for this loop.
  const uint64_t h = staged_wrap_ && staged_wrap_start_ == a ? staged_wrap_end_ : a;
  if (e < b && s <= p && p < e) return e - p < q;
  if (e >= b && p >= s) {
    // Either the staging began at or before the loop's start or the wrap part meets its beginning,
    // so the whole loop is held and can repeat without a refresh.
    if (s <= a || h >= s) return false;
    // What is left is the rest of the loop plus the staged wrap. Loop 100000 to 300000, h 120000
    // and p 290000 leave 30000 frames, under one second at rate 48000.
    return (h - a) + (b - p) < q;
  }
  const bool f = e >= b && (s <= a || h >= s);
  const bool m = p >= h || p < a;
  // Here p is outside the staged direct part. It needs a refresh unless it lies in the wrap part,
  // where a fully held loop still needs none.
  if (f || m) return m;
  return h - p < q;
}

uint64_t WindowDecoder::restage_frame(uint64_t p) const {
  // Strictly inside the staged range the old start is kept, so a render rebuilt there still covers
  // the frames before p.
  return staged_start_ < p && p < staged_end_ ? staged_start_ : p;
}

// False means that no loop is active afterwards, whether none was given or it did not fit. A
// refused loop also clears the earlier one.
bool WindowDecoder::set_loop(LoopFrames loop) {
  if (loop && loop_fits(loop->first, loop->second)) {
    loop_ = loop;
    return true;
  }
  loop_.reset();
  return false;
}

// Budgets the costliest moment, when the window holds a tail before b and a head after a. A source
// filling both, with span 100096 and rate 48000, costs 2 x 148096 x 8 = 2,369,536 bytes, yet
// counts once as a simultaneous source.
bool WindowDecoder::loop_fits(uint64_t a, uint64_t b) const {
  if (a >= b || b > plan_.end) return false;
  const uint64_t rate1 = std::max<uint32_t>(plan_.rate, 1);
  unsigned __int128 bytes = 0;
  uint64_t count = 0;
  for (const MixSource& m : plan_.sources) {
    const uint64_t s = m.start, e = std::min(sat_add(m.start, m.length), plan_.end);
    const uint64_t t0 = std::max({s, a, sat_sub(b, span_)}), t1 = std::min(b, e);
    const uint64_t h0 = std::max(s, a), h1 = std::min({b, sat_add(a, span_), e});
    bool any = false;
    if (t0 < t1) {
      bytes += static_cast<unsigned __int128>(t1 - t0 + rate1) * 8;
      any = true;
    }
    if (h0 < h1) {
      bytes += static_cast<unsigned __int128>(h1 - h0 + rate1) * 8;
      any = true;
    }
    count += any ? 1 : 0;
  }
  const unsigned __int128 simultaneous = static_cast<unsigned __int128>(count) * per_source_bytes(plan_.rate);
  return bytes <= cache_budget_ && simultaneous <= kSimultaneousBytes;
}

// The index is the position in the plan, not among the workers. A null envelope removes the
// current one, and the change is heard from the next render built.
Status WindowDecoder::set_envelope(size_t index, Envelope envelope) {
  if (envelope && !valid_envelope(*envelope)) return failed("Enveloppe audio invalide.");
  if (index >= plan_.sources.size()) return failed("Source audio inconnue.");
  plan_.sources[index].envelope = std::move(envelope);
  return {};
}

// Takes running decoders and held blocks from an earlier decoder, so a changed plan need not
// decode the same media again. Call it before the first poll, as it overwrites what a matched
// worker holds.
void WindowDecoder::adopt(WindowDecoder previous) {
  for (auto& d : previous.stopped_) stopped_.push_back(std::move(d));
  previous.stopped_.clear();
  // Frame numbers depend on speed and rate, so with either changed the old blocks would stand for
  // other moments of the media.
  if (!(previous.speed_ == speed_) || previous.plan_.rate != plan_.rate) {
    // Dropped whole: its decoders are stopped and reaped from here.
    for (Worker& w : previous.workers_) stop(std::move(w.decoder));
    return;
  }
  struct Listed {
    Worker* worker;
    std::tuple<uint64_t, uint64_t, uint64_t> key;
  };
  std::vector<Listed> list;
  for (Worker& w : previous.workers_) {
    if (!w.decoder && w.blocks.empty()) continue;
    const MixSource& m = previous.plan_.sources[w.plan_index];
    list.push_back({&w, {m.start, m.offset, m.length}});
  }
  for (Worker& nw : workers_) {
    if (list.empty()) break;
    const MixSource& m = plan_.sources[nw.plan_index];
    const std::tuple<uint64_t, uint64_t, uint64_t> key{m.start, m.offset, m.length};
    // An exact placement is tried first, so that when one media is used several times each use
    // gets its own blocks back. Otherwise the same media will do, as block positions count in the
    // source and not on the timeline.
    auto pick = std::find_if(list.begin(), list.end(), [&](const Listed& l) {
      return l.key == key && LocalSource::same_media(l.worker->local, nw.local);
    });
    if (pick == list.end())
      pick = std::find_if(list.begin(), list.end(),
                          [&](const Listed& l) { return LocalSource::same_media(l.worker->local, nw.local); });
    if (pick == list.end()) continue;
    Worker& old = *pick->worker;
    nw.decoder = std::move(old.decoder);
    nw.decoded_to = old.decoded_to;
    nw.ended_at = old.ended_at;
    nw.blocks = std::move(old.blocks);
    // The blocks still carry the old plan's generation and source number and must be relabelled to
    // belong to this one.
    for (PcmBlock& b : nw.blocks) {
      b.generation = plan_.generation;
      b.source = nw.local.source;
    }
    *pick = list.back();
    list.pop_back();
  }
  // The decoders nobody took are stopped and reaped from here.
  for (Listed& l : list) stop(std::move(l.worker->decoder));
}

}  // namespace vm::audio
