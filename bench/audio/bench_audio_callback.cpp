// Cost of the output callback per device period at 48 kHz, as a fraction of the period, beside
// a plain copy of a period-sized stereo float buffer measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "velmaris/audio/callback.hpp"

namespace {

using namespace vm::audio;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 48000;
// Odd, so the median is a real middle value: index 20, with 20 batches on either side.
constexpr int kBatches = 41;
constexpr int kPeriodsPerBatch = 200;

// A render side as cheap as a real one can be: it writes a ramp into the scratch.
class RampRender final : public PlaybackCallback {
 public:
  uint32_t output_rate() const noexcept override { return kRate; }
  size_t capacity() const noexcept override { return 16384; }
  void render_at(std::span<StereoFrame> frames, std::optional<uint64_t>, Clock::time_point) noexcept override {
    for (auto& f : frames) {
      // The ramp carries on across calls: it climbs by 0.0001 a frame until it passes 0.5, then
      // restarts at -0.5, roughly 10,000 frames later.
      v_ = v_ > 0.5f ? -0.5f : v_ + 0.0001f;
      f = StereoFrame{v_, -v_};
    }
  }
  void mark_failed() noexcept override {}

 private:
  float v_ = 0;
};

// Volatile, so the compiler must perform each store. Adding a sample of each result here keeps the
// measured work from being optimised away.
volatile double g_sink = 0;

// Median nanoseconds per period over batches.
template <class F>
double median_ns(F&& one_period) {
  // The index restarts at 0 for every batch, warm-up included, so all batches run the same
  // sequence of calls.
  for (int i = 0; i < kPeriodsPerBatch; ++i) one_period(i);  // warm-up
  std::vector<double> per;
  for (int b = 0; b < kBatches; ++b) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kPeriodsPerBatch; ++i) one_period(i);
    const auto t1 = Clock::now();
    // Timing a whole batch spreads the cost of the two clock reads over 200 periods.
    per.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kPeriodsPerBatch);
  }
  // Only the middle element has to be in its sorted place, so a full sort is not needed.
  std::nth_element(per.begin(), per.begin() + per.size() / 2, per.end());
  return per[per.size() / 2];
}

StreamInstant instant(uint64_t ns) { return {ns / 1'000'000'000, static_cast<uint32_t>(ns % 1'000'000'000)}; }

// T is the device sample type and conv the conversion to it. Without a session the playback
// pointer stays null, and the state runs on the tone and chime alone.
template <class T>
double callback_cost(size_t frames, bool session, Convert<T> conv) {
  auto tm = std::make_shared<Telemetry>();
  std::unique_ptr<ReturningPlayback> playback;
  auto ring = std::make_shared<ReturnRing>();
  if (session)
    playback = std::make_unique<ReturningPlayback>(std::make_unique<PlaybackBuffer>(std::make_unique<RampRender>()), ring);
  CallbackState<T> state(tm, 2, kRate, 0, 1, conv, std::move(playback));
  std::vector<T> buf(frames * 2);
  uint64_t ns = 1'000'000'000;
  // Integer nanoseconds, rounded down: 256 frames at 48 kHz give 5,333,333.
  const uint64_t period_ns = frames * 1'000'000'000ull / kRate;
  const double cost = median_ns([&](int i) {
    // Keep the heaviest path busy: the tone (one sine per frame) and the chime both play.
    if (i % 64 == 0) tm->test_tone.store(true);
    tm->completion.request();
    // The stream time is simulated. Both instants move on by one period per call and stay two
    // periods apart, however fast the loop really runs.
    state.process(buf, instant(ns), instant(ns + 2 * period_ns));
    ns += period_ns;
    // The buffer holds interleaved stereo, so index frames is the left sample halfway through the
    // period.
    g_sink = g_sink + static_cast<double>(buf[frames]);
  });
  drain_returned(*ring);
  return cost;
}

double copy_cost(size_t frames) {
  std::vector<float> src(frames * 2), dst(frames * 2);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i % 97) / 97.0f;
  return median_ns([&](int i) {
    // Changing the source before every copy keeps the copies from being identical, and the read of
    // dst below makes their result needed.
    src[0] = static_cast<float>(i);
    std::memcpy(dst.data(), src.data(), src.size() * sizeof(float));
    g_sink = g_sink + dst[frames];
  });
}

}  // namespace

int main() {
  std::printf("output callback cost per period at %u Hz, stereo (median of %d batches of %d periods)\n", kRate,
              kBatches, kPeriodsPerBatch);
  std::printf("%-7s %-10s %-32s %11s %12s %11s %9s\n", "frames", "period", "path", "cost (ns)", "of period",
              "copy (ns)", "x copy");
  for (size_t frames : {256u, 512u, 1024u}) {
    const double period_ns = static_cast<double>(frames) * 1e9 / kRate;
    const double copy = copy_cost(frames);
    // The initialisers run in order, so the four measurements follow one another and finish before
    // any row is printed.
    const struct {
      const char* name;
      double ns;
    } rows[] = {
        {"no session: tone + chime, f32", callback_cost<float>(frames, false, convert::f32)},
        {"no session: tone + chime, i16", callback_cost<int16_t>(frames, false, convert::i16)},
        {"session + chime, f32", callback_cost<float>(frames, true, convert::f32)},
        {"session + chime, i24", callback_cost<int32_t>(frames, true, convert::i24)},
    };
    // Cost is shown against the period and against the copy: 5,333 ns at 256 frames would print as
    // 0.1000% of the period.
    for (const auto& r : rows)
      std::printf("%-7zu %7.3f ms %-32s %11.0f %11.4f%% %11.0f %9.1f\n", frames, period_ns / 1e6, r.name, r.ns,
                  100.0 * r.ns / period_ns, copy, r.ns / copy);
    std::printf("%-7zu %7.3f ms %-32s %11.0f %11.4f%%\n", frames, period_ns / 1e6, "baseline: memcpy of the period", copy,
                100.0 * copy / period_ns);
  }
  return 0;
}
