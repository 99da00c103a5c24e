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

template <class T>
void render_periods(CallbackState<T>& state, std::atomic<bool>& stop, std::atomic<int>& periods) {
  std::vector<T> buf(2 * 256);
  uint64_t ns = 1'000'000'000;
  while (!stop.load()) {
    state.process(buf, StreamInstant{ns / 1'000'000'000, uint32_t(ns % 1'000'000'000)},
                  StreamInstant{(ns + 8'000'000) / 1'000'000'000, uint32_t((ns + 8'000'000) % 1'000'000'000)});
    ns += 5'333'333;
    ++periods;
  }
}

TEST(RealtimeAndControl, CallbackWithoutSession) {
  auto tm = std::make_shared<Telemetry>();
  CallbackState<int16_t> state(tm, 2, 48000, 0, 1, convert::i16);
  std::atomic<bool> stop{false};
  std::atomic<int> periods{0};
  std::thread rt([&] { render_periods(state, stop, periods); });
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
  while (periods.load() < 100) std::this_thread::yield();
  stop = true;
  rt.join();
  EXPECT_EQ(tm->lost(), OutputFailure::FormatChanged);
  EXPECT_GT(tm->bucket(80), 0u);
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

TEST(RealtimeAndControl, ManyCallersOfOneEngine) {
  testing::FakeDriver driver;
  auto started = AudioEngine::start_with([d = driver](std::shared_ptr<std::atomic<uint64_t>> g) {
    return std::make_unique<BasicController<testing::FakeDriver>>(std::move(g), d);
  });
  ASSERT_TRUE(started.ok());
  const AudioEngine engine = std::move(started).value();
  std::atomic<uint64_t> next{1};
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t)
    callers.emplace_back([&, t] {
      AudioEngine mine = engine;
      for (int i = 0; i < 100; ++i) {
        switch ((t + i) % 5) {
          case 0: (void)mine.configure(testing::selection(), next.fetch_add(1)); break;
          case 1: (void)mine.snapshot(); break;
          case 2: (void)mine.test_output(); break;
          case 3: (void)mine.completion_sound(testing::selection(), std::chrono::steady_clock::now()); break;
          case 4: (void)mine.close(next.load()); break;
        }
      }
    });
  for (auto& c : callers) c.join();
  auto last = engine.snapshot();
  ASSERT_TRUE(last.ok());
  EXPECT_LE(last->generation, engine.generation());
}

}  // namespace
}  // namespace vm::audio
