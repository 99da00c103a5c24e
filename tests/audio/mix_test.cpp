// PCM cache, mixer and render pool.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mixing_support.hpp"
#include "velmaris/audio/mix.hpp"
#include "velmaris/audio/pcm_cache.hpp"
#include "velmaris/audio/resource_pool.hpp"

namespace vm::audio {
namespace {

using testing::block_of;
using Staged = std::pair<uint64_t, uint32_t>;

const char* kBudget = "Le budget audio est atteint. Réduisez le nombre de pistes actives.";
const char* kInvalidBlock = "Bloc PCM invalide ou déjà préparé.";

// A stereo frame takes 8 bytes, so the default budget of 1 MiB holds 131072 frames. The generation
// must equal that of the blocks inserted, and block_of also defaults to 1.
PcmCache cache(uint64_t budget = 1 << 20, uint64_t generation = 1) { return *PcmCache::create(budget, generation); }

TEST(PcmCache, BudgetLimits) {
  EXPECT_TRUE(PcmCache::create(kMaxPcmBudget, 1).ok());
  for (uint64_t bad : {uint64_t{0}, kMaxPcmBudget + 1})
    EXPECT_EQ(PcmCache::create(bad, 1).error().message, "Budget du cache PCM invalide.");

  // 800 bytes are 100 frames. The first 60 use 480; 41 more would need 808 and are refused without
  // changing the count, while 40 more reach 800 exactly.
  PcmCache c = cache(800);
  ASSERT_TRUE(c.insert(block_of(0, 0, 60)).ok());
  EXPECT_EQ(c.insert(block_of(0, 60, 41)).error().message, kBudget);
  EXPECT_EQ(c.used(), 480u);
  EXPECT_TRUE(c.insert(block_of(0, 60, 40)).ok());  // fills the budget exactly
  EXPECT_EQ(c.used(), 800u);
}

TEST(PcmCache, RefusalsLeaveTheCacheUnchanged) {
  PcmCache c = cache();
  ASSERT_TRUE(c.insert(block_of(0, 100, 100)).ok());
  struct Case {
    PcmBlock block;
    AudioErrorCode code;
    const char* message;
  };
  PcmBlock nan = block_of(1, 0, 4);
  // One bad sample in a single channel, in the middle of the block, is enough to refuse the block.
  nan.frames[2].right = std::numeric_limits<float>::quiet_NaN();
  // Four frames from UINT64_MAX - 1 would run past the largest position. This has its own message,
  // apart from that of an invalid block.
  PcmBlock overflow = block_of(2, UINT64_MAX - 1, 4);
  std::vector<Case> cases;
  // Generation 0 is older than the cache's 1. The last check of this test uses a newer one, 2, so
  // the rule is equality and not age.
  cases.push_back({block_of(0, 0, 10, 0), AudioErrorCode::StaleGeneration, "Bloc audio périmé."});
  cases.push_back({overflow, AudioErrorCode::DecodeFailed, "Position PCM invalide."});
  cases.push_back({block_of(3, 0, 0), AudioErrorCode::DecodeFailed, kInvalidBlock});
  cases.push_back({nan, AudioErrorCode::DecodeFailed, kInvalidBlock});
  cases.push_back({block_of(0, 199, 5), AudioErrorCode::DecodeFailed, kInvalidBlock});  // one frame of overlap
  // Frames 50 to 100 reach one frame into the stored block, which starts at 100: the overlap from
  // the other side.
  cases.push_back({block_of(0, 50, 51), AudioErrorCode::DecodeFailed, kInvalidBlock});
  for (auto& k : cases) {
    auto r = c.insert(std::move(k.block));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, k.code);
    EXPECT_EQ(r.error().message, k.message);
  }
  // After six refusals the first block is still the only one, with its 100 * 8 = 800 bytes. An
  // insert must finish its checks before it changes the cache.
  EXPECT_EQ(c.blocks().size(), 1u);
  EXPECT_EQ(c.used(), 800u);
  // Empty cache: a stale block is still refused as stale.
  EXPECT_EQ(cache().insert(block_of(0, 0, 1, 2)).error().message, "Bloc audio périmé.");
}

// Blocks cover half-open ranges, so one that ends at 300 and one that starts there do not overlap.
// Overlap is judged within a source: source 0 may hold the same positions as source 1.
TEST(PcmCache, TouchingBlocksAndOrder) {
  PcmCache c = cache();
  ASSERT_TRUE(c.insert(block_of(1, 300, 100)).ok());
  ASSERT_TRUE(c.insert(block_of(1, 200, 100)).ok());  // touches the first
  ASSERT_TRUE(c.insert(block_of(1, 100, 100)).ok());
  ASSERT_TRUE(c.insert(block_of(0, 200, 100)).ok());  // other source, same positions
  std::vector<std::pair<uint32_t, uint64_t>> order;
  for (const auto& b : c.blocks()) order.emplace_back(b.source, b.start);
  // Blocks are kept sorted by source and then by start, whatever the order of insertion.
  EXPECT_EQ(order, (std::vector<std::pair<uint32_t, uint64_t>>{{0, 200}, {1, 100}, {1, 200}, {1, 300}}));
  // 299 is the last frame of the block at 200. Position 400 is one past the last block of source
  // 1, and 199 is held by source 1 but not by source 0.
  EXPECT_EQ(c.find(1, 299)->start, 200u);
  EXPECT_EQ(c.find(1, 400), nullptr);
  EXPECT_EQ(c.find(0, 199), nullptr);
}

TEST(Envelope, Validity) {
  using P = std::vector<EnvPoint>;
  EXPECT_TRUE(valid_envelope(P{}));
  // Negative zero compares equal to zero and passes the lower limit. Equal frames are allowed, and
  // 4 is the highest valid gain.
  EXPECT_TRUE(valid_envelope(P{{0, -0.0f}, {0, 4.0f}, {10, 1}}));
  EXPECT_FALSE(valid_envelope(P{{0, 4.5f}}));
  EXPECT_FALSE(valid_envelope(P{{0, -0.1f}}));
  EXPECT_FALSE(valid_envelope(P{{0, std::nanf("")}}));
  EXPECT_FALSE(valid_envelope(P{{5, 1}, {4, 1}}));
  // 65536 points are the most an envelope may hold. Sharing one frame does not matter, since
  // frames need only not go backwards.
  EXPECT_TRUE(valid_envelope(P(65536, EnvPoint{0, 1})));
  EXPECT_FALSE(valid_envelope(P(65537, EnvPoint{0, 1})));
  EXPECT_TRUE(mix::valid_envelope(P{{1, 1}}));
}

// Leaves the plan's generation at its default, which matches the generation 1 of cache() and
// block_of().
MixPlan plan_of(std::vector<MixSource> sources, uint64_t end = 10'000, uint32_t rate = 48'000) {
  MixPlan p;
  p.sources = std::move(sources);
  p.end = end;
  p.rate = rate;
  return p;
}

// `offset` is the source frame heard at the start of the placement: with start 0 and offset 900,
// output frame 0 reads source frame 900.
MixSource source(uint32_t id, uint64_t start = 0, uint64_t length = 10'000, uint64_t offset = 0) {
  MixSource s;
  s.source = id;
  s.start = start;
  s.length = length;
  s.offset = offset;
  return s;
}

TEST(Renderer, RefusesInvalidPlans) {
  // Checks both the code and the message, so a plan refused for some other cause does not pass as
  // invalid.
  auto refused = [](MixPlan p, uint64_t capacity = 256) {
    auto r = Renderer::with_capacity(std::move(p), capacity);
    return !r.ok() && r.error().code == AudioErrorCode::UnsupportedConfig && r.error().message == kInvalidMixPlan;
  };
  EXPECT_TRUE(refused(plan_of({source(1), source(1)})));
  MixPlan gen0 = plan_of({});
  // Generation 0 is reserved as invalid; the smallest one a renderer accepts must be above it.
  gen0.generation = 0;
  EXPECT_TRUE(refused(gen0));
  EXPECT_TRUE(refused(plan_of({}, 10, 7999)));
  EXPECT_TRUE(refused(plan_of({}), 0));
  EXPECT_TRUE(refused(plan_of({}), kMaxRendererCapacity + 1));
  MixSource nan_pan = source(0);
  // Only an undefined pan is refused. One outside -1 to 1 is accepted and clamped, as PanLaw shows
  // with 3.
  nan_pan.pan = std::nanf("");
  EXPECT_TRUE(refused(plan_of({nan_pan})));
  MixSource bad_env = source(0);
  bad_env.envelope = std::make_shared<std::vector<EnvPoint>>(std::vector<EnvPoint>{{0, 4.5f}});
  EXPECT_TRUE(refused(plan_of({bad_env})));
  MixSource big = source(0);
  big.gain = 7.5f;  // no upper bound in the mixer
  EXPECT_TRUE(Renderer::with_capacity(plan_of({big}), 256).ok());
}

TEST(Renderer, PanLaw) {
  struct Case {
    float pan;
    float left, right;
  };
  // Panning lowers the opposite channel and leaves the near one alone. With samples of 0.5 and pan
  // 0.5, left is 0.5 * (1 - 0.5) = 0.25 and right stays 0.5; the centre keeps both at full level.
  for (const Case& c : {Case{0, 0.5f, 0.5f}, Case{1, 0, 0.5f}, Case{3, 0, 0.5f}, Case{-1, 0.5f, 0},
                        Case{0.5f, 0.25f, 0.5f}}) {
    MixSource s = source(0);
    s.pan = c.pan;
    auto r = *Renderer::with_capacity(plan_of({s}), 64);
    PcmCache pcm = cache();
    ASSERT_TRUE(pcm.insert(block_of(0, 0, 100)).ok());
    std::vector<StereoFrame> out(8);
    ASSERT_TRUE(r.render(pcm, {}, 0, out.data(), 8).ok());
    EXPECT_FLOAT_EQ(out[3].left, c.left) << c.pan;
    EXPECT_FLOAT_EQ(out[3].right, c.right) << c.pan;
  }
}

TEST(Renderer, StarvedVersusSourceEnd) {
  // Blocks hold source frames 900..1000; the render asks for 900..1100.
  auto r = *Renderer::with_capacity(plan_of({source(0, 0, 10'000, 900)}), 256);
  PcmCache pcm = cache();
  ASSERT_TRUE(pcm.insert(block_of(0, 900, 100)).ok());
  std::vector<StereoFrame> out(200);
  // The first 100 frames are in the cache, yet the period counts as starved: it reports 0 frames
  // and the output is silent throughout, with no partial sound.
  MixResult starved = r.render(pcm, {}, 0, out.data(), 200);
  EXPECT_TRUE(starved.starved);
  EXPECT_EQ(starved.frames, 0u);
  for (const auto& f : out) EXPECT_EQ(f.left, 0.0f);

  // The end tells the renderer that source 0 has nothing from frame 1000 on. The same gap is then
  // silence that belongs to the source, and the period completes with its 200 frames.
  const SourceEnd end{1, 1000, 0};
  MixResult ended = r.render(pcm, std::span(&end, 1), 0, out.data(), 200);
  EXPECT_FALSE(ended.starved);
  EXPECT_EQ(ended.frames, 200u);
  EXPECT_FLOAT_EQ(out[99].left, 0.5f);
  // Output frame 100 is source frame 900 + 100 = 1000, the first one past the end.
  EXPECT_EQ(out[100].left, 0.0f);
}

TEST(Renderer, StatusAndPlanEnd) {
  auto r = *Renderer::with_capacity(plan_of({source(0)}, 1000), 256);
  PcmCache pcm = cache();
  ASSERT_TRUE(pcm.insert(block_of(0, 0, 1000)).ok());
  std::vector<StereoFrame> out(257);
  // Five frames are left below UINT64_MAX, so adding 10 would wrap. The position is checked before
  // use.
  EXPECT_EQ(r.render(pcm, {}, UINT64_MAX - 5, out.data(), 10).status, MixStatus::PositionOverflow);
  EXPECT_EQ(r.render(pcm, {}, 0, out.data(), 257).status, MixStatus::TooLong);
  // The plan ends at 1000, so 200 frames asked from 900 yield 100. The rest of the buffer is
  // zeroed, not left as it was.
  MixResult tail = r.render(pcm, {}, 900, out.data(), 200);
  EXPECT_EQ(tail.frames, 100u);
  EXPECT_FLOAT_EQ(out[99].left, 0.5f);
  EXPECT_EQ(out[100].left, 0.0f);
}

TEST(Renderer, EnvelopeOutsideItsPointsIsUnity) {
  MixSource s = source(0);
  // The last point is a boundary and not a level to hold: the gain climbs towards 2 up to frame
  // 200 and falls back to 1 on that very frame.
  s.envelope = std::make_shared<std::vector<EnvPoint>>(std::vector<EnvPoint>{{100, 0.0f}, {200, 2.0f}});
  auto r = *Renderer::with_capacity(plan_of({s}), 512);
  PcmCache pcm = cache();
  ASSERT_TRUE(pcm.insert(block_of(0, 0, 1000)).ok());
  std::vector<StereoFrame> out(300);
  ASSERT_TRUE(r.render(pcm, {}, 0, out.data(), 300).ok());
  EXPECT_FLOAT_EQ(out[50].left, 0.5f);    // before the first point
  EXPECT_FLOAT_EQ(out[100].left, 0.0f);   // at the first point
  EXPECT_FLOAT_EQ(out[150].left, 0.5f);   // halfway: gain 1
  EXPECT_FLOAT_EQ(out[200].left, 0.5f);   // at and after the last point
  EXPECT_FLOAT_EQ(out[250].left, 0.5f);
}

TEST(Renderer, RampResumesAfterInactivity) {
  // 48 kHz: ramps last 480 frames (10 ms). A ramp with 6 ms left, deactivated, reactivated after
  // 4 ms of rendering, resumes with 2 ms left.
  auto r0 = *Renderer::with_capacity(plan_of({source(0, 0, 20'000), source(1, 0, 20'000)}, 100'000), 1024);
  MixPlan changed = r0.plan();
  // Only the gain differs from the old plan. The sources keep their ids and placements, which is
  // what lets inherit_levels match them.
  changed.sources[0].gain = 0.0f;
  auto r = *Renderer::with_capacity(changed, 1024);
  // Takes over the old renderer's levels, so the new gain of 0 is reached by a ramp from 1 rather
  // than by a jump.
  ASSERT_TRUE(Renderer::inherit_levels(r, r0));
  EXPECT_EQ(r.ramps(0).first.remaining, 480u);
  PcmCache pcm = cache(1 << 24);
  ASSERT_TRUE(pcm.insert(block_of(0, 0, 20'000)).ok());
  ASSERT_TRUE(pcm.insert(block_of(1, 0, 20'000)).ok());
  std::vector<StereoFrame> out(1024);
  ASSERT_TRUE(r.render(pcm, {}, 0, out.data(), 192).ok());  // 4 ms: 288 left (6 ms)
  EXPECT_EQ(r.ramps(0).first.remaining, 288u);
  // The placements cover frames 0 to 20000, so a window from 50000 to 60000 leaves no source to
  // mix.
  r.restrict(50'000, 60'000, nullptr);  // both placements outside: inactive
  EXPECT_TRUE(r.active().empty());
  // Rendering must advance the clock even with no active source: 288 - 192 = 96 frames are left
  // when the source returns. If the ramp stood still meanwhile, it would resume at 288.
  ASSERT_TRUE(r.render(pcm, {}, 192, out.data(), 192).ok());  // 4 ms while inactive
  r.restrict(0, 100'000, nullptr);
  EXPECT_EQ(r.ramps(0).first.remaining, 96u);  // 2 ms left
}

TEST(Renderer, RampedGainChange) {
  auto r0 = *Renderer::with_capacity(plan_of({source(0)}), 1024);
  MixPlan changed = r0.plan();
  changed.sources[0].gain = 0.0f;
  auto r = *Renderer::with_capacity(changed, 1024);
  ASSERT_TRUE(Renderer::inherit_levels(r, r0));
  PcmCache pcm = cache();
  ASSERT_TRUE(pcm.insert(block_of(0, 0, 1000)).ok());
  std::vector<StereoFrame> out(600);
  ASSERT_TRUE(r.render(pcm, {}, 0, out.data(), 600).ok());
  // Halfway from gain 1 to 0 the gain is about 0.5, and 0.5 * 0.5 = 0.25. The tolerance allows for
  // the frame at which the ramp starts counting.
  EXPECT_NEAR(out[239].left, 0.25f, 0.01f);  // halfway through the 480-frame ramp
  EXPECT_EQ(out[500].left, 0.0f);
  // Another placement: only the master level is carried.
  MixPlan moved = r0.plan();
  // Moving the placement by one frame is enough to break the match, and the call reports it by
  // returning false.
  moved.sources[0].start = 1;
  auto r2 = *Renderer::with_capacity(moved, 1024);
  EXPECT_FALSE(Renderer::inherit_levels(r2, r0));
}

// Gives the plan, the cache and the block one generation, because PreparedRender refuses a cache
// of another generation than its plan. With 0 frames the cache stays empty.
PreparedRender prepared(uint64_t frames, uint64_t generation = 1) {
  MixPlan p = plan_of({source(0)}, 100'000);
  p.generation = generation;
  PcmCache c = cache(1 << 24, generation);
  if (frames) {
    EXPECT_TRUE(c.insert(block_of(0, 0, frames, generation)).ok());
  }
  return *PreparedRender::create(p, std::move(c), {}, 256);
}

TEST(ResourcePool, LimitsAndRecycling) {
  for (auto [slots, capacity] : {std::pair<uint64_t, uint64_t>{0, 10}, {65, 10}, {3, 0}, {3, kMaxPcmBudget + 1}})
    EXPECT_EQ(render_pool(slots, capacity).error().message, kInvalidPool);
  auto pool = *render_pool(3, 1 << 20);
  auto& [producer, consumer] = pool;
  std::vector<std::pair<uint64_t, uint32_t>> staged;
  for (int i = 0; i < 3; ++i) {
    // Staging returns one of two things: the pair that names the render in later calls, or the
    // render itself when the pool cannot take it, so the caller keeps ownership after a refusal.
    auto s = producer.stage(prepared(10));
    ASSERT_TRUE(std::holds_alternative<Staged>(s));
    staged.push_back(std::get<0>(s));
  }
  EXPECT_TRUE(std::holds_alternative<PreparedRender>(producer.stage(prepared(10))));  // fourth refused
  ASSERT_NE(consumer.get(staged[0].first, staged[0].second), nullptr);
  EXPECT_EQ(consumer.inherit_levels(staged[0].first, staged[0].second, staged[0].first, staged[0].second), 2);
  // Retiring ends the consumer's access at once, but the render goes back through the producer's
  // `collect`. After that the pool of three has room for another.
  EXPECT_TRUE(consumer.retire(staged[0].first, staged[0].second));
  EXPECT_EQ(consumer.get(staged[0].first, staged[0].second), nullptr);
  EXPECT_TRUE(producer.collect().has_value());
  EXPECT_TRUE(std::holds_alternative<Staged>(producer.stage(prepared(10))));
}

TEST(ResourcePool, BudgetAndMismatchedResources) {
  auto pool = *render_pool(3, 1000);
  // The pool's capacity counts PCM bytes across its renders, so a free slot alone is not enough.
  EXPECT_TRUE(std::holds_alternative<PreparedRender>(pool.first.stage(prepared(200))));  // 1,600 bytes > 1,000

  MixPlan p = plan_of({source(0)});
  auto err = [](Result<PreparedRender> r) { return r.ok() ? std::string() : r.error().message; };
  // The plan has generation 1 and this cache 2. The next two cases give an end for source 9, which
  // the plan lacks, and two ends for source 0.
  EXPECT_EQ(err(PreparedRender::create(p, cache(1024, 2), {}, 256)), kIncompatibleResources);
  EXPECT_EQ(err(PreparedRender::create(p, cache(), {SourceEnd{1, 10, 9}}, 256)), kIncompatibleResources);
  EXPECT_EQ(err(PreparedRender::create(p, cache(), {SourceEnd{1, 10, 0}, SourceEnd{1, 20, 0}}, 256)),
            kIncompatibleResources);
  EXPECT_TRUE(PreparedRender::create(p, cache(), {SourceEnd{1, 10, 0}}, 256).ok());
}

}  // namespace
}  // namespace vm::audio
