// The real-time render in an offline harness: the callback is driven period by period with a
// virtual clock, and every call runs inside an allocation counter.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "mixing_support.hpp"
#include "velmaris/audio/playback.hpp"

namespace vm::audio {
namespace {

using namespace std::chrono_literals;
using playback::ControlCommand;
using Instant = playback::Instant;

constexpr uint32_t kRate = 48000;

// Both ends of one playback pair, driven on a single thread: the producer queues plans and
// commands, and run() renders them. Because out keeps each frame since construction, an index into
// it is the output frame number.
struct Harness {
  PlaybackProducer producer;
  std::unique_ptr<playback::PlaybackCallback> cb;
  // Read from the real clock once; after that only run() moves it, so results do not depend on how
  // fast the test executes.
  Instant now = std::chrono::steady_clock::now();
  // Allocations made inside render_at, summed over all periods. Tests expect 0, since the audio
  // callback must not allocate.
  uint64_t allocations = 0;
  // The output latency handed to each render call. Zero is a known latency; nullopt means it is
  // unknown, which prevents joining a video anchor.
  std::optional<uint64_t> latency = 0;
  std::vector<StereoFrame> out;  // everything rendered

  Harness(PlaybackProducer p, std::unique_ptr<playback::PlaybackCallback> c)
      : producer(std::move(p)), cb(std::move(c)) {}

  static Harness make(uint64_t capacity = 16384) {
    auto pair = playback_with(kRate, capacity, 60'000'000, 0.003, 0.005);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has a
    // result. The last two arguments are the fade-in and fade-out in seconds, 144 and 240 frames
    // at this rate.
    EXPECT_TRUE(pair.ok());
    return Harness{std::move(pair->first), std::move(pair->second)};
  }

  // A one-source plan of `end` frames whose PCM at source frame f is pcm(f).
  PreparedRender render(uint64_t end, const std::function<float(uint64_t)>& pcm, float gain = 1.0f,
                        uint64_t generation = 0, uint64_t pcm_from = 0, uint64_t pcm_to = UINT64_MAX) {
    // 0 stands for the producer's current generation, so reserve the new generation before calling
    // this. Pass a number to build a plan that is deliberately out of date.
    if (generation == 0) generation = producer.generation();
    MixPlan plan;
    plan.generation = generation;
    plan.end = end;
    plan.rate = kRate;
    MixSource s;
    s.length = end;
    s.gain = gain;
    plan.sources.push_back(s);
    auto cache = *PcmCache::create(kWindowBudget, generation);
    PcmBlock b;
    b.generation = generation;
    b.start = pcm_from;
    // PCM exists only from pcm_from up to pcm_to, while the plan still runs to its end. Frames
    // outside that range are missing and not silent, which is how an underrun is provoked.
    for (uint64_t f = pcm_from; f < std::min(end, pcm_to); ++f) b.frames.push_back({pcm(f), pcm(f)});
    // When the range holds no frames there is no block to insert and the cache stays empty.
    if (!b.frames.empty()) {
      EXPECT_TRUE(cache.insert(std::move(b)).ok());
    }
    auto p = *PreparedRender::create(std::move(plan), std::move(cache), {}, 16384);
    p.restrict(0, end, nullptr);
    return p;
  }
  static constexpr uint64_t kWindowBudget = 20'132'659;

  // Reserves the next generation, installs a plan for it and reports the video ready. The order
  // matters: render() and send() both read the generation that reserve has just set. A failed
  // ASSERT in here ends this helper, not the calling test.
  void start(uint64_t end, const std::function<float(uint64_t)>& pcm, uint64_t at = 0, bool play = true) {
    ASSERT_TRUE(producer.reserve(producer.generation() + 1).ok());
    ASSERT_TRUE(producer.install(render(end, pcm), at, play).ok());
    send(ControlCommand::video_ready(true));
  }
  void send(const ControlCommand& c) { ASSERT_TRUE(producer.send(producer.generation(), c, now).ok()); }

  // Runs `frames` frames in periods of `period`.
  void run(uint64_t frames, uint64_t period = 256) {
    // Allocated outside the counted scope, as is the growth of out below, so that only the
    // callback's own allocations count.
    std::vector<StereoFrame> buf(period);
    // Whole periods only, so the total is rounded up: 12,000 frames in periods of 256 become 47
    // periods, or 12,032 frames.
    for (uint64_t done = 0; done < frames; done += period) {
      {
        testing::AllocationScope scope;
        cb->render_at(std::span<StereoFrame>(buf.data(), period), latency, now);
        allocations += scope.count();
      }
      out.insert(out.end(), buf.begin(), buf.end());
      // The virtual clock advances by the duration of the period, about 5.33 ms for 256 frames.
      now += std::chrono::nanoseconds(static_cast<int64_t>(1e9 * period / kRate));
    }
  }
  playback::ClockReading clock() const { return *producer.snapshot(); }
};

// The values stay tiny, 0.0048 at frame 48,000, so the limiter has no reason to alter them and
// exact comparison is possible.
float ramp_value(uint64_t f) { return static_cast<float>(f) / 1e7f; }  // a distinct value per frame

TEST(Render, PlaysAndPublishesTheClock) {
  Harness h = Harness::make();
  h.run(512);
  EXPECT_EQ(h.clock().phase, PlaybackPhase::Preparing);
  h.start(48000, [](uint64_t) { return 0.25f; });
  h.run(1024);
  auto c = h.clock();
  EXPECT_EQ(c.phase, PlaybackPhase::Playing);
  // The 512 frames rendered before a plan existed do not count towards the position.
  EXPECT_EQ(c.position, 1024u);
  EXPECT_TRUE(c.advancing);
  EXPECT_EQ(c.generation, 1u);
  EXPECT_FLOAT_EQ(h.out.back().left, 0.25f);
  // Index 512 is the first frame of the plan, since the earlier ones were output while preparing.
  EXPECT_LT(std::fabs(h.out[512].left), 0.25f * 0.1f);  // the fade-in starts near silence
  EXPECT_EQ(h.allocations, 0u);
}

// A start can be shifted to meet the picture already on screen. Each case gives the anchor's age,
// its distance from the start position and the latency, then checks whether playback joined and by
// how many frames it moved.
TEST(Render, AnchorOutcomes) {
  struct Case {
    double age;         // seconds the picture has been shown
    int64_t ahead_ms;   // where the picture is against the position
    std::optional<uint64_t> latency;
    StartOutcome outcome;
    int64_t shift;
  };
  const int64_t tenth = kRate / 10;
  for (const Case& c : {Case{0.3, 100, 0, StartOutcome::Joined, tenth}, Case{0.3, 600, 0, StartOutcome::Bounds, 0},
                        Case{0.6, 0, 0, StartOutcome::Stale, 0}, Case{0.0, -100, 0, StartOutcome::Joined, -tenth},
                        Case{0.0, 0, std::nullopt, StartOutcome::Latency, 0}}) {
    Harness h = Harness::make();
    h.latency = c.latency;
    const uint64_t at = kRate;  // start one second in
    ASSERT_TRUE(h.producer.reserve(1).ok());
    ASSERT_TRUE(h.producer.install(h.render(10 * kRate, [](uint64_t) { return 0.1f; }), at, true).ok());
    // The frame that was on screen when the anchor was taken, worked back from where the picture
    // is now. In the first case 48,000 + 4,800 - 14,400 = 38,400, which after 0.3 s has advanced
    // to 52,800, or 4,800 ahead of the start.
    const int64_t frame = static_cast<int64_t>(at) + c.ahead_ms * kRate / 1000 - static_cast<int64_t>(c.age * kRate);
    h.send(ControlCommand::video_anchor(static_cast<uint64_t>(frame),
                                        h.now - std::chrono::duration_cast<Instant::duration>(
                                                    std::chrono::duration<double>(c.age))));
    h.run(256);
    auto clock = h.clock();
    EXPECT_EQ(clock.start_outcome, c.outcome) << c.age << " " << c.ahead_ms;
    // When the anchor is not joined, the shift stays 0 and playback keeps its requested start.
    EXPECT_EQ(clock.start_shift, c.shift);
    if (c.shift > 0) {
      // The picture is ahead, so playback skips 4,800 frames at once and the first period then
      // adds its 256.
      EXPECT_EQ(clock.position, at + tenth + 256);
    }
    if (c.shift < 0) {
      EXPECT_EQ(clock.position, at);  // 4,800 frames of silence first
      h.run(5120);
      // Of 5,376 frames output so far, 4,800 were the waiting silence, so the position has moved
      // by 576.
      EXPECT_EQ(h.clock().position, at + (256 + 5120 - tenth));
    }
    EXPECT_EQ(h.allocations, 0u);
  }
}

TEST(Render, SampleExactLoopWrap) {
  Harness h = Harness::make();
  h.start(48000, ramp_value);
  // The loop runs from a up to but not including b, so it is 2,000 frames long.
  const uint64_t a = 1000, b = 3000;
  h.send(ControlCommand::set_loop(std::pair{a, b}));
  h.run(256 * 40);  // 10,240 frames: wraps several times
  // After the first wrap every frame is the loop frame the timeline says, with no filter bleed.
  for (uint64_t i = b; i < h.out.size(); ++i) {
    // Output and source frames agree until b; from there the source repeats. Output frame 3,000
    // plays source frame 1,000, and so does output frame 5,000.
    const uint64_t expected = a + (i - b) % (b - a);
    ASSERT_EQ(h.out[i].left, ramp_value(expected)) << i;
  }
  // (10,240 - 1,000) / 2,000 gives 4, matching the wraps at output frames 3,000, 5,000, 7,000 and
  // 9,000. None of these falls on a multiple of 256, so the wrap also works inside a period.
  EXPECT_EQ(h.clock().loop_iteration, (10240 - a) / (b - a));
  EXPECT_EQ(h.allocations, 0u);
  // A loop beyond the plan end stays inactive.
  Harness k = Harness::make();
  k.start(4000, ramp_value);
  k.send(ControlCommand::set_loop(std::pair{uint64_t{100}, uint64_t{5000}}));
  k.run(4096);
  // With the loop ignored, the plan's 4,000 frames run out within the 4,096 rendered.
  EXPECT_EQ(k.clock().phase, PlaybackPhase::Ended);
  EXPECT_EQ(k.clock().loop_iteration, 0u);
}

TEST(Render, StopAtAndPlanEnd) {
  Harness h = Harness::make();
  h.start(48000, [](uint64_t) { return 0.1f; });
  h.send(ControlCommand::stop_at(uint64_t{10000}));
  h.run(12800);
  EXPECT_EQ(h.clock().phase, PlaybackPhase::Paused);
  // 10,000 is not a multiple of 256, so the stop falls inside a period and must still be exact to
  // the frame.
  EXPECT_EQ(h.clock().position, 10000u);
  for (uint64_t i = 10000; i < h.out.size(); ++i) ASSERT_EQ(h.out[i].left, 0.0f);

  Harness e = Harness::make();
  e.start(8000, [](uint64_t) { return 0.1f; });
  // The stop point lies beyond the plan's 8,000 frames, so the end comes first and the phase is
  // Ended, not Paused.
  e.send(ControlCommand::stop_at(uint64_t{9000}));
  e.run(9216);
  EXPECT_EQ(e.clock().phase, PlaybackPhase::Ended);
  EXPECT_EQ(e.clock().position, 8000u);
}

TEST(Render, PeriodBeyondCapacityIsAnError) {
  Harness h = Harness::make();
  h.start(48000, [](uint64_t) { return 0.5f; });
  // A single period of 20,000 frames, more than the 16,384 the pair was created for. It must be
  // silent in full, not filled up to the capacity.
  h.run(20000, 20000);
  EXPECT_EQ(h.clock().phase, PlaybackPhase::Error);
  for (const auto& f : h.out) ASSERT_EQ(f.left, 0.0f);
  EXPECT_EQ(h.allocations, 0u);
}

TEST(Render, MissingPcmIsAnUnderrun) {
  Harness h = Harness::make();
  ASSERT_TRUE(h.producer.reserve(1).ok());
  // The plan is 48,000 frames long but has PCM for the first 1,000 only.
  ASSERT_TRUE(h.producer.install(h.render(48000, [](uint64_t) { return 0.5f; }, 1.0f, 1, 0, 1000), 0, true).ok());
  h.send(ControlCommand::video_ready(true));
  h.run(2048);
  auto c = h.clock();
  EXPECT_EQ(c.phase, PlaybackPhase::Buffering);
  EXPECT_GE(c.underruns, 1u);
  // Three periods end at 768. The fourth would need frames up to 1,024, so it is not played in
  // part and the position does not move.
  EXPECT_EQ(c.position, 768u);  // the last whole period that had PCM
  EXPECT_EQ(h.allocations, 0u);
}

// A tempo request sets a target that the ratio approaches gradually, and a request that is not
// renewed lapses. The test follows the ratio up to its cap and back to exactly 1.
TEST(Render, SyncTempoSlewsAndReturnsToUnity) {
  Harness h = Harness::make();
  h.start(20 * kRate, [](uint64_t f) { return 0.1f * static_cast<float>(std::sin(f * 0.01)); });
  double peak = 1.0;
  // 2 s of 1.02 requests, renewed every 0.25 s: the ratio moves 0.005 per second, up to 1.005.
  for (int i = 0; i < 8; ++i) {
    h.send(ControlCommand::sync_tempo(1.02));
    h.run(kRate / 4);
    peak = std::max(peak, h.cb->tempo().ratio);
  }
  // The request of 1.02 is valid but the ratio is capped: at 0.005 per second it reaches 1.005
  // after one second and stays there.
  EXPECT_DOUBLE_EQ(peak, 1.005);
  EXPECT_NEAR(h.clock().speed, 1.005, 1e-9);
  // No more requests: after 0.5 s the target is 1 and the ratio slews back, then lands exactly.
  h.run(3 * kRate);
  EXPECT_EQ(h.cb->tempo().ratio, 1.0);
  EXPECT_FALSE(h.cb->tempo().active);
  // The read position must end on a whole frame; a fractional remainder would mean frames were
  // still being interpolated at normal speed.
  EXPECT_EQ(h.cb->tempo().input_position, std::floor(h.cb->tempo().input_position));
  EXPECT_EQ(h.clock().speed, 1.0);
  EXPECT_EQ(h.allocations, 0u);
  // The timeline ran ahead of the output by the integrated correction (about 1.3 % of a second).
  EXPECT_GT(h.clock().position, h.out.size() + kRate / 200);
}

// One second of a square wave at twice full scale, then three seconds of a sine below it. After
// two seconds of recovery the sine must match the source bit for bit at the same index, so the
// gain has returned to exactly 1 and the limiter's look-ahead does not shift the output.
TEST(Render, LimiterHoldsFullScale) {
  Harness h = Harness::make();
  const uint64_t n = 4 * kRate;
  h.start(n, [](uint64_t f) { return f < kRate ? ((f / 50) % 2 ? 2.0f : -2.0f) : 0.9f * static_cast<float>(std::sin(f * 0.05)); });
  h.run(n);
  for (const auto& f : h.out) ASSERT_LE(std::fabs(f.left), 1.0f);
  bool at_full = false;
  // Starts past the fade-in. Reaching exactly 1.0 shows the limiter reduces the signal to full
  // scale and not further.
  for (uint64_t i = 1000; i < kRate; ++i) at_full |= std::fabs(h.out[i].left) == 1.0f;
  EXPECT_TRUE(at_full);
  // Recovered: the 0.9 sine passes unchanged.
  for (uint64_t i = 3 * kRate; i < n; ++i)
    ASSERT_EQ(h.out[i].left, 0.9f * static_cast<float>(std::sin(i * 0.05))) << i;
  EXPECT_EQ(h.allocations, 0u);
}

// Two overlapping sources of 0.5 at a gain of 3e38 sum to about 3e38, close to the largest float
// of roughly 3.4e38. Any further amplification before limiting would overflow to infinity, and
// infinity can then turn into NaN.
TEST(Render, HugeGainStaysFinite) {
  for (float gain : {1e30f, 3e38f}) {
    Harness h = Harness::make();
    ASSERT_TRUE(h.producer.reserve(1).ok());
    MixPlan plan;
    plan.end = kRate;
    plan.rate = kRate;
    for (uint32_t s = 0; s < 2; ++s) {
      MixSource m;
      m.source = s;
      m.length = kRate;
      m.gain = gain;
      plan.sources.push_back(m);
    }
    auto cache = *PcmCache::create(Harness::kWindowBudget, 1);
    for (uint32_t s = 0; s < 2; ++s) ASSERT_TRUE(cache.insert(testing::block_of(s, 0, kRate, 1, 0.5f)).ok());
    auto p = *PreparedRender::create(plan, std::move(cache), {}, 16384);
    p.restrict(0, kRate, nullptr);
    ASSERT_TRUE(h.producer.install(std::move(p), 0, true).ok());
    h.send(ControlCommand::video_ready(true));
    h.run(8192);
    for (const auto& f : h.out) {
      // Both channels are checked for infinity and NaN before the range check on the left one.
      ASSERT_TRUE(std::isfinite(f.left) && std::isfinite(f.right)) << gain;
      ASSERT_LE(std::fabs(f.left), 1.0f);
    }
  }
}

TEST(Render, GainRampsWhilePlayingAndAppliesAtOnceWhilePaused) {
  Harness h = Harness::make();
  h.start(10 * kRate, [](uint64_t) { return 0.5f; });
  h.run(2048);
  h.send(ControlCommand::set_gain(0.0f));
  h.run(1024);
  const size_t from = 2048;
  EXPECT_GT(h.out[from + 100].left, 0.0f);  // ramping over rate/100 = 480 frames
  EXPECT_EQ(h.out[from + 600].left, 0.0f);
  h.send(ControlCommand::pause());
  // The callback has to run for the pause to be taken from the ring; only then is the next gain
  // set while paused.
  h.run(512);
  h.send(ControlCommand::set_gain(1.0f));
  h.send(ControlCommand::play());
  h.run(2048);
  // With the gain back at 1, the constant 0.5 comes through again after the resume.
  EXPECT_FLOAT_EQ(h.out.back().left, 0.5f);
  EXPECT_EQ(h.allocations, 0u);
}

// What happens to the sound on a new plan depends on the generation: within the same one and with
// the same placements the plan is exchanged in place, while a new generation fades the old sound
// out first.
TEST(Render, NewPlanOfSameSourcesSwapsAndOthersCrossfade) {
  Harness h = Harness::make();
  h.start(10 * kRate, [](uint64_t) { return 0.5f; });
  h.run(4096);
  // Same placements, other PCM: swapped without crossfade.
  ASSERT_TRUE(h.producer.install(h.render(10 * kRate, [](uint64_t) { return 0.25f; }), 0, true).ok());
  h.run(256);
  // The very first frame after the install already has the new value, so nothing of the old 0.5 is
  // blended in.
  EXPECT_FLOAT_EQ(h.out[4096].left, 0.25f);
  // New generation (a seek): fade-out tail, then the new plan from its start.
  ASSERT_TRUE(h.producer.reserve(h.producer.generation() + 1).ok());
  // render() picks up generation 2 because it was reserved just before; the new plan starts at
  // frame 96,000, two seconds in.
  ASSERT_TRUE(h.producer.install(h.render(10 * kRate, [](uint64_t) { return 0.125f; }), 96000, true).ok());
  h.send(ControlCommand::video_ready(true));
  h.run(1024);
  EXPECT_EQ(h.clock().generation, 2u);
  // 1,024 frames were output but only 784 belong to the new plan, so the position is 96,784.
  EXPECT_EQ(h.clock().position, 96000u + 1024 - 240);  // the first 240 frames fade the old plan out
  EXPECT_EQ(h.allocations, 0u);
}

TEST(PlaybackPair, LimitsOfTheRingsAndCommands) {
  // Each pair has one value out of bounds: the rate in the first two, the capacity in the last
  // two. Harness::make shows that a capacity of 16,384 is still accepted.
  for (auto [rate, cap] : {std::pair<uint32_t, uint64_t>{7999, 256}, {384001, 256}, {48000, 0}, {48000, 16385}})
    EXPECT_EQ(playback_with(rate, cap, 1000, 0.003, 0.005).error().message, playback::kInvalidPlaybackCapacity);
  Harness h = Harness::make();
  EXPECT_EQ(h.cb->fade_in_frames(), 144u);
  EXPECT_EQ(h.cb->fade_out_frames(), 240u);
  EXPECT_EQ(h.cb->limiter_look_ahead(), 96u);
  // A fade-in of 0.00001 s is 0.48 of a frame and is raised to one frame; a NaN duration becomes
  // no fade at all.
  auto tiny = *playback_with(48000, 256, 1000, 0.00001, std::nan(""));
  EXPECT_EQ(tiny.second->fade_in_frames(), 1u);
  EXPECT_EQ(tiny.second->fade_out_frames(), 0u);

  const char* replaced = "Préparation audio remplacée.";
  // Generation 0 cannot be reserved; the history test below uses it for output that belongs to no
  // generation.
  EXPECT_EQ(h.producer.reserve(0).error().message, replaced);
  EXPECT_EQ(h.producer.reserve(uint64_t{1} << 53).error().message, replaced);
  ASSERT_TRUE(h.producer.reserve(5).ok());
  // Reserving the current number again is allowed. Going back to 4 is refused and leaves the
  // generation at 5.
  EXPECT_TRUE(h.producer.reserve(5).ok());
  EXPECT_EQ(h.producer.reserve(4).error().message, replaced);
  EXPECT_EQ(h.producer.generation(), 5u);

  EXPECT_EQ(h.producer.send(4, ControlCommand::play()).error().message, "Commande audio périmée.");
  const char* invalid = "Commande de lecture invalide.";
  // Refused here: a loop of zero length, a gain above 1 or NaN, a tempo outside its range and an
  // anchor frame of 2^53.
  for (const ControlCommand& c :
       {ControlCommand::set_loop(std::pair{uint64_t{5}, uint64_t{5}}), ControlCommand::set_gain(1.5f),
        ControlCommand::set_gain(std::nanf("")), ControlCommand::sync_tempo(0.97), ControlCommand::sync_tempo(1.03),
        ControlCommand::video_anchor(uint64_t{1} << 53, h.now)})
    EXPECT_EQ(h.producer.send(5, c).error().message, invalid);
  // Negative zero passes the gain check. This is also the first of the 32 commands that fill the
  // ring, the loop adding 31; the commands refused above took no place.
  EXPECT_TRUE(h.producer.send(5, ControlCommand::set_gain(-0.0f)).ok());
  for (int i = 1; i < 32; ++i) ASSERT_TRUE(h.producer.send(5, ControlCommand::set_gain(0.0f)).ok()) << i;
  auto full = h.producer.send(5, ControlCommand::play());
  EXPECT_EQ(full.error().code, AudioErrorCode::DeviceBusy);
  EXPECT_EQ(full.error().message, playback::kRingFull);
  // Plans and commands share the limit: with 32 commands waiting, a plan is refused too.
  EXPECT_EQ(h.producer.install(h.render(1000, [](uint64_t) { return 0.0f; }), 0, true).error().message,
            playback::kRingFull);
  h.run(256);  // the callback drains the ring
  // The start position 1,001 lies beyond the plan's 1,000 frames.
  EXPECT_EQ(h.producer.install(h.render(1000, [](uint64_t) { return 0.0f; }), 1001, true).error().message,
            "Plan incompatible avec le flux audio.");
  // Built for generation 4 while 5 is reserved, so the plan is refused before it reaches the
  // callback.
  EXPECT_EQ(h.producer.install(h.render(1000, [](uint64_t) { return 0.0f; }, 1.0f, 4), 0, true).error().message,
            "Plan audio périmé.");
}

// History maps an output frame back to a position in the plan, using the rendered stretches pushed
// to it.
TEST(PlaybackPair, HistoryPositions) {
  playback::History hist;
  hist.push({0, 100, 50, 1000.0, 1.0, 3, true});
  // The stretch covers output frames 100 to 149 and begins at position 1,000 with speed 1, so
  // frame 120 is at 1,000 + 20.
  EXPECT_EQ(hist.position(120, 3)->first, 1020u);
  // The end is exclusive: frame 150 is the first one after the stretch.
  EXPECT_FALSE(hist.position(150, 3));
  // The frame is covered, but by generation 3, so a query for another generation finds nothing.
  EXPECT_FALSE(hist.position(120, 2));
  hist.push({0, 150, 50, 2000.0, 1.0, 0, false});  // a tail: no generation
  // Frame 160 lies in the tail, which must not be reported as a position of generation 3.
  EXPECT_FALSE(hist.position(160, 3));
}

}  // namespace
}  // namespace vm::audio
