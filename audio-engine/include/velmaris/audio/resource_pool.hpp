// The hand-over of prepared renders between the session thread, which builds and frees them,
// and the real-time thread, which only borrows them. A fixed number of slots, each with a
// one-element outbound ring and a one-element return ring; the real-time side never frees.
#pragma once
#include <boost/lockfree/spsc_queue.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "velmaris/audio/mix.hpp"
#include "velmaris/audio/pcm_cache.hpp"

namespace vm::audio {

inline constexpr const char* kIncompatibleResources = "Ressources de mixage incompatibles avec le plan.";

// A mixer bound to the PCM snapshot of the same generation.
class PreparedRender {
 public:
  static Result<PreparedRender> create(MixPlan plan, PcmCache pcm, std::vector<SourceEnd> ends, uint64_t capacity);

  bool covers(uint64_t from, uint64_t frames) const noexcept;
  void restrict(uint64_t from, uint64_t to, const std::pair<uint64_t, uint64_t>* second) {
    renderer_.restrict(from, to, second);
  }
  MixResult render(uint64_t position, StereoFrame* out, uint64_t frames) noexcept {
    return renderer_.render(pcm_, ends_, position, out, frames);
  }

  Renderer& renderer() { return renderer_; }
  const Renderer& renderer() const { return renderer_; }
  const PcmCache& pcm() const { return pcm_; }
  const std::vector<SourceEnd>& ends() const { return ends_; }
  uint64_t generation() const { return generation_; }
  uint64_t end() const { return end_; }
  uint32_t rate() const { return rate_; }
  uint64_t cost() const { return pcm_.used(); }

 private:
  PreparedRender(Renderer r, PcmCache pcm, std::vector<SourceEnd> ends)
      : renderer_(std::move(r)), pcm_(std::move(pcm)), ends_(std::move(ends)) {}
  Renderer renderer_;
  PcmCache pcm_;
  std::vector<SourceEnd> ends_;
  uint64_t generation_ = 0;
  uint64_t end_ = 0;
  uint32_t rate_ = 0;
};

struct Resource {
  PreparedRender render;
  uint64_t id = 0;
};

namespace detail {
using ResourceRing = boost::lockfree::spsc_queue<Resource*, boost::lockfree::capacity<1>>;
// Both rings of one slot; whoever drops the last end frees what is still inside.
struct SlotRings {
  ResourceRing outbound;
  ResourceRing back;
  ~SlotRings();
};
}  // namespace detail

class RenderConsumer;

class RenderProducer {
 public:
  // (id, slot) or the render given back.
  using Staged = std::variant<std::pair<uint64_t, uint32_t>, PreparedRender>;
  Staged stage(PreparedRender prepared);
  // One returned render, its slot freed; the caller drops it.
  std::optional<PreparedRender> collect();
  uint64_t used() const { return used_; }
  bool has_free_slot() const;

 private:
  friend Result<std::pair<RenderProducer, RenderConsumer>> render_pool(uint64_t, uint64_t);
  struct WorkerSlot {
    bool busy = false;
    uint64_t cost = 0;
    std::shared_ptr<detail::SlotRings> rings;
  };
  std::vector<WorkerSlot> slots_;
  uint64_t capacity_ = 0;
  uint64_t used_ = 0;
  uint64_t issued_ = 0;
};

class RenderConsumer {
 public:
  RenderConsumer() = default;
  RenderConsumer(RenderConsumer&&) = default;
  RenderConsumer& operator=(RenderConsumer&&) = default;
  ~RenderConsumer();

  PreparedRender* get(uint64_t id, uint32_t slot) noexcept;
  bool retire(uint64_t id, uint32_t slot) noexcept;
  // 2: cannot compare; 1: same placements, levels carried; 0: only the master level carried.
  int inherit_levels(uint64_t current_id, uint32_t current_slot, uint64_t new_id, uint32_t new_slot) noexcept;

 private:
  friend Result<std::pair<RenderProducer, RenderConsumer>> render_pool(uint64_t, uint64_t);
  struct AudioSlot {
    Resource* resident = nullptr;
    std::shared_ptr<detail::SlotRings> rings;
  };
  std::vector<AudioSlot> slots_;
};

inline constexpr const char* kInvalidPool = "Capacité du transfert audio invalide.";

Result<std::pair<RenderProducer, RenderConsumer>> render_pool(uint64_t slots, uint64_t capacity);

}  // namespace vm::audio
