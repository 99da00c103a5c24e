// Real-time render cost per 256-frame period at 48 kHz for 1, 8, 15 and 21 sources, as a
// fraction of the period (goal: 15 sources under 5 % on one core), beside a plain sum of the
// same PCM buffers measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velmaris/audio/playback.hpp"

namespace {

using namespace vm::audio;
// Builds the same synthetic sources for two benchmarks, one driving the playback callback and one
// adding the PCM by hand, and prints both as shares of a period's duration. make_rig puts the PCM
// in the cache and sets up the loop beforehand, so that work stays outside the timed loops. The
// library reports each result to Summary, which files the time under the benchmark's name; main
// looks those names up once the runs are over, so the names there must match the registered ones.
constexpr uint32_t kRate = 48000;
constexpr uint64_t kPeriod = 256;
// 4 * 48000 = 192000 frames, a whole number of periods (750).
constexpr uint64_t kFrames = 4 * kRate;  // the plan loops over 4 s

struct Rig {
  PlaybackProducer producer;
  std::unique_ptr<playback::PlaybackCallback> cb;
  // Copies of the cached blocks, indexed by source, for the plain sum to read.
  std::vector<std::vector<StereoFrame>> pcm;
};

std::unique_ptr<Rig> make_rig(int sources) {
  auto pair = playback_with(kRate, 16384, kMaxPcmBudget, 0.003, 0.005);
  auto rig = std::unique_ptr<Rig>(new Rig{std::move(pair->first), std::move(pair->second), {}});
  (void)rig->producer.reserve(1);
  MixPlan plan;
  plan.end = kFrames;
  plan.rate = kRate;
  auto cache = *PcmCache::create(kMaxPcmBudget, 1);
  for (int s = 0; s < sources; ++s) {
    MixSource m;
    m.source = static_cast<uint32_t>(s);
    m.length = kFrames;
    m.gain = 0.05f;
    // Cycles through -1, 0 and 1; with 8 sources, three sit at -1, three at 0 and two at 1.
    m.pan = static_cast<float>(s % 3) - 1.0f;
    plan.sources.push_back(m);
    PcmBlock b;
    b.generation = 1;
    b.source = m.source;
    b.frames.resize(kFrames);
    for (uint64_t f = 0; f < kFrames; ++f) {
      // A sawtooth from -0.25 to 0.2475 whose pitch rises with s. For source 0, frame 70: 210 %
      // 200 = 10, and 10 / 400 - 0.25 = -0.225. At gain 0.05 even 21 peaks add up to only about
      // 0.26 in the plain sum.
      const float v = static_cast<float>((f * (s + 3)) % 200) / 400.0f - 0.25f;
      b.frames[f] = {v, -v};
    }
    // Has to come before the insert, which moves the block away.
    rig->pcm.push_back(b.frames);
    (void)cache.insert(std::move(b));
  }
  auto prepared = *PreparedRender::create(std::move(plan), std::move(cache), {}, 16384);
  prepared.restrict(0, kFrames, nullptr);
  (void)rig->producer.install(std::move(prepared), 0, true);
  (void)rig->producer.send(1, playback::ControlCommand::video_ready(true));
  (void)rig->producer.send(1, playback::ControlCommand::set_loop(std::pair{uint64_t{0}, kFrames}));
  return rig;
}

void BM_Render(benchmark::State& state) {
  auto rig = make_rig(static_cast<int>(state.range(0)));
  std::vector<StereoFrame> out(kPeriod);
  auto now = std::chrono::steady_clock::now();
  for (auto _ : state) {
    rig->cb->render_at(std::span<StereoFrame>(out.data(), kPeriod), uint64_t{512}, now);
    // One period in whole microseconds (256 / 48000 s), so the callback sees evenly spaced
    // instants however fast the loop runs.
    now += std::chrono::microseconds(5333);
    benchmark::DoNotOptimize(out.data());
  }
  // A time measured with underruns would not stand for a full mix, so the run is marked as failed.
  if (rig->producer.snapshot()->underruns != 0) state.SkipWithError("underrun");
}

void BM_PlainSum(benchmark::State& state) {
  auto rig = make_rig(static_cast<int>(state.range(0)));
  std::vector<StereoFrame> out(kPeriod);
  uint64_t pos = 0;
  for (auto _ : state) {
    for (uint64_t i = 0; i < kPeriod; ++i) {
      float l = 0, r = 0;
      for (const auto& p : rig->pcm) {
        l += p[pos + i].left * 0.05f;
        r += p[pos + i].right * 0.05f;
      }
      out[i] = {l, r};
    }
    // The modulus is 191744, so pos peaks at 191488 and pos + i at 191743, inside the 192000
    // frames.
    pos = (pos + kPeriod) % (kFrames - kPeriod);
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_Render)->Arg(1)->Arg(8)->Arg(15)->Arg(21);
BENCHMARK(BM_PlainSum)->Arg(1)->Arg(8)->Arg(15)->Arg(21);

// Keeps the console output and notes each run's time for the summary.
class Summary : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  const double period_ns = 1e9 * kPeriod / kRate;
  std::printf("\nrender per 256-frame period at 48 kHz (fraction of the period; baseline: plain sum)\n");
  for (int n : {1, 8, 15, 21}) {
    // A benchmark left out by a command-line filter reads as 0 here, hence the b > 0 test before
    // dividing. At 15 sources the goal is 5 % of 5333333 ns, about 266667 ns.
    const double r = summary.ns["BM_Render/" + std::to_string(n)];
    const double b = summary.ns["BM_PlainSum/" + std::to_string(n)];
    std::printf("  %2d sources: %6.2f %% of the period (plain sum %5.2f %%), ratio %.1fx%s\n", n, 100 * r / period_ns,
                100 * b / period_ns, b > 0 ? r / b : 0.0, n == 15 ? (r < 0.05 * period_ns ? "  [goal met]" : "  [goal missed]") : "");
  }
  return 0;
}
