// The real-time side and the control side running at the same time, as they do in a stream:
// the callback thread renders while other threads set the tone, the chime and failures and read
// the report. Built also with ThreadSanitizer.
#include <gtest/gtest.h>

#include <thread>

#include "support.hpp"
#include "velmaris/audio/callback.hpp"
#include "velmaris/audio/worker.hpp"

namespace vm::audio {
namespace {

using namespace std::chrono_literals;
using testing::RenderLog;
using testing::TestPlayback;

// Renders periods 8 ms ahead of their callback until stopped. `loud_after_failure` counts the
// periods that carried sound although the telemetry had a failure before they began.
template <class T>
void render_periods(CallbackState<T>& state, std::atomic<bool>& stop, std::atomic<int>& periods,
                    const Telemetry* telemetry = nullptr, std::atomic<int>* loud_after_failure = nullptr) {
  std::vector<T> buf(2 * 256);
  uint64_t ns = 1'000'000'000;
  while (!stop.load()) {
    const bool failed_before = telemetry && telemetry->failed();
    state.process(buf, StreamInstant{ns / 1'000'000'000, uint32_t(ns % 1'000'000'000)},
                  StreamInstant{(ns + 8'000'000) / 1'000'000'000, uint32_t((ns + 8'000'000) % 1'000'000'000)});
    if (failed_before && loud_after_failure)
      for (const T& v : buf)
        if (v != T{}) {
          ++*loud_after_failure;
          break;
        }
    ns += 5'333'333;
    ++periods;
  }
}

TEST(RealtimeAndControl, CallbackWithoutSession) {
  auto tm = std::make_shared<Telemetry>();
  CallbackState<int16_t> state(tm, 2, 48000, 0, 1, convert::i16);
  std::atomic<bool> stop{false};
  std::atomic<int> periods{0};
  std::atomic<int> loud_after_failure{0};
  std::thread rt([&] { render_periods(state, stop, periods, tm.get(), &loud_after_failure); });
  for (int i = 0; i < 300; ++i) {
    tm->test_tone.store(true);
    tm->completion.request();
    if (i % 3 == 0) tm->completion.cancel();
    tm->completion.playing_suppression.store(i % 7 == 0);
    (void)tm->report(1, BufferRequest::fixed(256), 48000, 2.0);
    (void)tm->lost();
    if (i == 250) tm->raise_failure(OutputFailure::FormatChanged);
    std::this_thread::yield();
  }
  const int at_failure = periods.load();
  while (periods.load() < at_failure + 100) std::this_thread::yield();
  stop = true;
  rt.join();
  EXPECT_EQ(tm->lost(), OutputFailure::FormatChanged);
  // Every period was measured once, 8 ms ahead, however the control side interfered.
  EXPECT_EQ(tm->bucket(80), static_cast<uint64_t>(periods.load()));
  EXPECT_EQ(tm->min_ns(), 8'000'000u);
  EXPECT_EQ(tm->max_ns(), 8'000'000u);
  // Once the failure was recorded, nothing more was heard: tone requests and chimes included.
  EXPECT_EQ(loud_after_failure.load(), 0);
}

TEST(RealtimeAndControl, SessionBufferReturnedToTheClosingThread) {
  auto log = std::make_shared<RenderLog>();
  auto ring = std::make_shared<ReturnRing>();
  auto tm = std::make_shared<Telemetry>();
  auto state = std::make_unique<CallbackState<float>>(
      tm, 2, 48000, 0, 1, convert::f32,
      std::make_unique<ReturningPlayback>(std::make_unique<PlaybackBuffer>(std::make_unique<TestPlayback>(log)),
                                          ring));
  std::atomic<bool> stop{false};
  std::atomic<int> periods{0};
  std::thread rt([&] {
    render_periods(*state, stop, periods);
    state.reset();  // the stream's state goes with its thread; the buffer enters the ring
  });
  for (int i = 0; i < 200; ++i) {
    tm->completion.request();
    tm->completion.recording_suppression.store(i % 5 == 0);
    (void)tm->report(1, BufferRequest::default_size(), 48000, 1.0);
  }
  while (periods.load() < 100) std::this_thread::yield();
  stop = true;
  rt.join();
  EXPECT_FALSE(log->destroyed.load());
  drain_returned(*ring);
  EXPECT_TRUE(log->destroyed.load());
  EXPECT_EQ(log->destroyed_on, std::this_thread::get_id());
}

// Counts what the worker serves (housekeeping snapshots aside) and the stale refusals the
// controller gives itself.
class CountingController final : public ControllerApi {
 public:
  struct Counts {
    std::atomic<int> served{0};
    std::atomic<int> stale{0};
  };
  CountingController(std::unique_ptr<ControllerApi> inner, std::shared_ptr<Counts> counts)
      : inner_(std::move(inner)), counts_(std::move(counts)) {}

  Result<std::vector<OutputDevice>> enumerate(AudioHost host) override { return count(inner_->enumerate(host)); }
  Result<OutputCapabilities> capabilities(const OutputSelection& s) override { return count(inner_->capabilities(s)); }
  Result<AudioState> configure(const OutputSelection& s, uint64_t g) override { return count(inner_->configure(s, g)); }
  AudioState snapshot() override { return inner_->snapshot(); }
  Status test_output() override { return count(inner_->test_output()); }
  Status completion_sound(const OutputSelection& s, Instant at) override {
    return count(inner_->completion_sound(s, at));
  }
  Status close(uint64_t g) override { return count(inner_->close(g)); }
  Status set_recording(bool a) override { return count(inner_->set_recording(a)); }
  Status set_playback_active(bool a) override { return count(inner_->set_playback_active(a)); }
  void set_project_playback(bool a) override { inner_->set_project_playback(a); }

 private:
  template <class R>
  R count(R r) {
    ++counts_->served;
    if (!r.ok() && r.error().code == AudioErrorCode::StaleGeneration) ++counts_->stale;
    return r;
  }
  std::unique_ptr<ControllerApi> inner_;
  std::shared_ptr<Counts> counts_;
};

TEST(RealtimeAndControl, ManyCallersOfOneEngine) {
  testing::FakeDriver driver;
  auto counts = std::make_shared<CountingController::Counts>();
  auto started = AudioEngine::start_with([d = driver, counts](std::shared_ptr<std::atomic<uint64_t>> g) {
    return std::make_unique<CountingController>(std::make_unique<BasicController<testing::FakeDriver>>(std::move(g), d),
                                                counts);
  });
  ASSERT_TRUE(started.ok());
  const AudioEngine engine = std::move(started).value();
  std::atomic<uint64_t> next{1};
  std::atomic<int> asked{0}, stale{0}, busy{0}, lost{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t)
    callers.emplace_back([&, t] {
      AudioEngine mine = engine;
      const auto note = [&](const auto& r) {
        if (r.ok()) return;
        const AudioErrorCode c = r.error().code;
        if (c == AudioErrorCode::StaleGeneration) ++stale;
        if (c == AudioErrorCode::DeviceBusy) ++busy;
        if (c == AudioErrorCode::BackendFailed) ++lost;
      };
      for (int i = 0; i < 100; ++i) {
        const int kind = (t + i) % 5;
        if (kind != 1) ++asked;
        switch (kind) {
          case 0: note(mine.configure(testing::selection(), next.fetch_add(1))); break;
          case 1: note(mine.snapshot()); break;
          case 2: note(mine.test_output()); break;
          case 3: note(mine.completion_sound(testing::selection(), std::chrono::steady_clock::now())); break;
          case 4: note(mine.close(next.load())); break;
        }
      }
    });
  for (auto& c : callers) c.join();
  // Six callers never fill a queue of 32, and the worker never drops a request.
  EXPECT_EQ(busy.load(), 0);
  EXPECT_EQ(lost.load(), 0);
  // Every request that passed the generation check at the handle was served exactly once; the
  // other stale answers are the handle's own refusals, which never reach the worker.
  const int refused_at_handle = stale.load() - counts->stale.load();
  EXPECT_GE(refused_at_handle, 0);
  EXPECT_EQ(counts->served.load(), asked.load() - refused_at_handle);
  // The controller ends on the newest generation admitted.
  auto last = engine.snapshot();
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->generation, engine.generation());
}

}  // namespace
}  // namespace vm::audio
