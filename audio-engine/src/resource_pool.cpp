/*
 * Passes prepared renders from a producer to a consumer and back through numbered slots, each with
 * one ring per direction. stage() puts a render in a free slot under a new id, get() takes it off
 * the ring and finds it by id and slot, retire() sends it back, and collect() frees the slot with
 * its share of the budget. The two halves share nothing but the rings, and a resource belongs to
 * whichever ring or resident pointer holds it.
 */
#include "velmaris/audio/resource_pool.hpp"

#include <algorithm>

namespace vm::audio {

Result<PreparedRender> PreparedRender::create(MixPlan plan, PcmCache pcm, std::vector<SourceEnd> ends,
                                              uint64_t capacity) {
  const AudioError incompatible{AudioErrorCode::StaleGeneration, kIncompatibleResources};
  if (pcm.generation() != plan.generation) return incompatible;
  // Each end must carry the plan's generation, name one of its sources and be the only end for
  // that source; a duplicate refuses the whole render.
  for (size_t i = 0; i < ends.size(); ++i) {
    const SourceEnd& e = ends[i];
    if (e.generation != plan.generation) return incompatible;
    const bool known = std::any_of(plan.sources.begin(), plan.sources.end(),
                                   [&](const MixSource& s) { return s.source == e.source; });
    if (!known) return incompatible;
    for (size_t j = 0; j < i; ++j)
      if (ends[j].source == e.source) return incompatible;
  }
  // Both values are read now because the plan is moved into the renderer below.
  const uint64_t end = plan.end;
  const uint32_t rate = plan.rate;
  auto renderer = Renderer::with_capacity(std::move(plan), capacity);
  if (!renderer) return std::move(renderer).error();
  PreparedRender p(std::move(*renderer), std::move(pcm), std::move(ends));
  p.generation_ = p.pcm_.generation();
  p.end_ = end;
  p.rate_ = rate;
  return p;
}

bool PreparedRender::covers(uint64_t from, uint64_t frames) const noexcept {
  if (from >= end_) return false;
  // The sum saturates: with from = UINT64_MAX - 5 and frames = 10 it stays at UINT64_MAX instead
  // of wrapping to 4.
  const uint64_t to = frames > UINT64_MAX - from ? UINT64_MAX : from + frames;
  return !renderer_.starved(pcm_, ends_, from, std::min(end_, to));
}

detail::SlotRings::~SlotRings() {
  Resource* r = nullptr;
  while (outbound.pop(r)) delete r;
  while (back.pop(r)) delete r;
}

Result<std::pair<RenderProducer, RenderConsumer>> render_pool(uint64_t slots, uint64_t capacity) {
  if (slots < 1 || slots > 64 || capacity < 1 || capacity > kMaxPcmBudget)
    return AudioError{AudioErrorCode::UnsupportedConfig, kInvalidPool};
  RenderProducer producer;
  RenderConsumer consumer;
  producer.capacity_ = capacity;
  for (uint64_t i = 0; i < slots; ++i) {
    auto rings = std::make_shared<detail::SlotRings>();
    producer.slots_.push_back({false, 0, rings});
    consumer.slots_.push_back({nullptr, rings});
  }
  return std::pair<RenderProducer, RenderConsumer>(std::move(producer), std::move(consumer));
}

RenderProducer::Staged RenderProducer::stage(PreparedRender prepared) {
  const uint64_t cost = prepared.cost();
  // used_ grows only by costs that passed this test, so the subtraction can't wrap. Getting the
  // render itself back is how the caller learns of a refusal.
  if (capacity_ - used_ < cost || issued_ == UINT64_MAX) return std::move(prepared);
  for (size_t i = 0; i < slots_.size(); ++i) {
    WorkerSlot& s = slots_[i];
    if (s.busy) continue;
    auto* r = new Resource{std::move(prepared), issued_ + 1};
    // The render is moved out before its wrapper is deleted; slot and budget are still untouched
    // here.
    if (!s.rings->outbound.push(r)) {
      PreparedRender back = std::move(r->render);
      delete r;
      return back;
    }
    s.busy = true;
    s.cost = cost;
    used_ += cost;
    issued_ += 1;
    return std::pair<uint64_t, uint32_t>{issued_, static_cast<uint32_t>(i)};
  }
  return std::move(prepared);
}

std::optional<PreparedRender> RenderProducer::collect() {
  for (WorkerSlot& s : slots_) {
    Resource* r = nullptr;
    if (!s.rings->back.pop(r)) continue;
    s.busy = false;
    used_ -= std::min(used_, s.cost);
    s.cost = 0;
    std::optional<PreparedRender> out(std::move(r->render));
    delete r;
    return out;
  }
  return std::nullopt;
}

bool RenderProducer::has_free_slot() const {
  return std::any_of(slots_.begin(), slots_.end(), [](const WorkerSlot& s) { return !s.busy; });
}

RenderConsumer::~RenderConsumer() {
  for (AudioSlot& s : slots_) delete s.resident;
}

PreparedRender* RenderConsumer::get(uint64_t id, uint32_t slot) noexcept {
  if (slot >= slots_.size()) return nullptr;
  AudioSlot& s = slots_[slot];
  // The ring is read only while the slot is empty, so a resident must be retired before its
  // successor can appear.
  if (!s.resident) {
    Resource* r = nullptr;
    if (s.rings->outbound.pop(r)) s.resident = r;
  }
  if (s.resident && s.resident->id == id) return &s.resident->render;
  return nullptr;
}

bool RenderConsumer::retire(uint64_t id, uint32_t slot) noexcept {
  if (!get(id, slot)) return false;
  AudioSlot& s = slots_[slot];
  // When the ring refuses, the resident stays in place and retire() can be called again.
  if (!s.rings->back.push(s.resident)) return false;
  s.resident = nullptr;
  return true;
}

int RenderConsumer::inherit_levels(uint64_t current_id, uint32_t current_slot, uint64_t new_id,
                                   uint32_t new_slot) noexcept {
  if (current_slot == new_slot) return 2;
  PreparedRender* cur = get(current_id, current_slot);
  PreparedRender* fresh = get(new_id, new_slot);
  if (!cur || !fresh) return 2;
  return Renderer::inherit_levels(fresh->renderer(), cur->renderer()) ? 1 : 0;
}

}  // namespace vm::audio
