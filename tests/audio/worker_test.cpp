/*
 * Checks the audio engine's handle and the worker thread behind it. Most tests install a
 * FakeController that reports to a Probe shared with the test thread, which makes queueing,
 * blocking and thread end observable without devices. The last fixture runs the real controller
 * over FakeDriver, so requests cross the queue and reach actual state. Generation numbers decide
 * which output choices are admitted, and the recording flag can refuse a change before the worker
 * sees it. Expected messages are compared in full, so their wording is part of the checks.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "support.hpp"
#include "velmaris/audio/worker.hpp"
#include "velmaris/base/thread_name.hpp"

namespace vm::audio {
namespace {

using namespace std::chrono_literals;
using testing::FakeDriver;
using testing::selection;

// Shared by the test thread and the worker, and kept alive by both. `m` guards the flags, the list
// and the two names; the atomics may be read without it.
struct Probe {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  bool blocked = false;
  std::vector<std::string> served;
  std::atomic<int> housekeeping{0};
  std::atomic<bool> destroyed{false};
  std::string os_name, full_name;

  void note(std::string what) {
    std::lock_guard l(m);
    served.push_back(std::move(what));
  }
  // Returns a copy so that the caller can compare it without holding the lock.
  std::vector<std::string> seen() {
    std::lock_guard l(m);
    return served;
  }
};

// Serves requests without devices; "wasapi" listings block until released.
class FakeController final : public ControllerApi {
 public:
  explicit FakeController(std::shared_ptr<Probe> p) : p_(std::move(p)) {}
  ~FakeController() override { p_->destroyed = true; }

  Result<std::vector<OutputDevice>> enumerate(AudioHost host) override {
    if (host == AudioHost::Wasapi) {
      // wait() gives the mutex back while blocked, which lets the test see `blocked` and later set
      // `release`. The lock must end with this block, because note() below takes the same
      // non-recursive mutex.
      std::unique_lock l(p_->m);
      p_->blocked = true;
      p_->cv.notify_all();
      p_->cv.wait(l, [&] { return p_->release; });
    }
    p_->note("enumerate");
    return std::vector<OutputDevice>{};
  }
  Result<OutputCapabilities> capabilities(const OutputSelection&) override {
    // Stands for a request that fails by exception instead of returning an error.
    throw std::runtime_error("capabilities exploded");
  }
  Result<AudioState> configure(const OutputSelection&, uint64_t g) override {
    p_->note("configure " + std::to_string(g));
    AudioState s;
    s.generation = g;
    return s;
  }
  AudioState snapshot() override {
    // Counts each snapshot, whether asked for through a handle or taken by the idle worker.
    ++p_->housekeeping;
    return {};
  }
  Status test_output() override {
    std::lock_guard l(p_->m);
    // Read here because this body runs on the worker, whose names are the ones under test.
    p_->os_name = vm::os_thread_name();
    p_->full_name = vm::thread_name();
    return {};
  }
  Status completion_sound(const OutputSelection&, Instant) override { return {}; }
  Status close(uint64_t g) override {
    p_->note("close " + std::to_string(g));
    return {};
  }
  Status set_recording(bool) override { return {}; }
  Status set_playback_active(bool active) override {
    p_->note(active ? "playback on" : "playback off");
    return {};
  }
  void set_project_playback(bool) override {}

 private:
  std::shared_ptr<Probe> p_;
};

// The factory takes the engine's generation counter, which this fake ignores. Capturing the probe
// by value keeps it alive for as long as the factory needs it.
AudioEngine start_fake(std::shared_ptr<Probe> probe) {
  auto e = AudioEngine::start_with([probe](auto) { return std::make_unique<FakeController>(probe); });
  EXPECT_TRUE(e.ok());
  return std::move(e).value();
}

TEST(AudioEngine, ReserveAdmitsTheNewestGeneration) {
  auto probe = std::make_shared<Probe>();
  auto engine = start_fake(probe);
  const AudioError invalid{AudioErrorCode::StaleGeneration, "Identifiant de demande audio invalide."};
  const AudioError replaced{AudioErrorCode::StaleGeneration, "Ce choix audio a été remplacé."};
  EXPECT_EQ(engine.reserve(0).error(), invalid);
  // 9007199254740992 is 2^53. The largest admitted generation is one less, the last integer up to
  // which a double represents every whole number exactly.
  EXPECT_EQ(engine.reserve(9'007'199'254'740'992ull).error(), invalid);
  EXPECT_TRUE(engine.reserve(5).ok());
  // Reserving the current number again is allowed; only a smaller one counts as replaced.
  EXPECT_TRUE(engine.reserve(5).ok());
  EXPECT_EQ(engine.reserve(4).error(), replaced);
  EXPECT_EQ(engine.generation(), 5u);
  EXPECT_TRUE(engine.reserve(9'007'199'254'740'991ull).ok());
  EXPECT_EQ(engine.generation(), 9'007'199'254'740'991ull);

  // A refused generation never reaches the worker.
  auto clone = engine;
  // A copied handle shares the counter, so 7 is already outdated by the large number reserved
  // above.
  EXPECT_EQ(clone.configure(selection(), 7).error(), replaced);
  EXPECT_EQ(clone.close(7).error(), replaced);
  EXPECT_TRUE(probe->seen().empty());
}

TEST(AudioEngine, GenerationsRacingFromManyThreadsEndAtTheLargest) {
  auto probe = std::make_shared<Probe>();
  auto engine = start_fake(probe);
  std::vector<std::thread> threads;
  std::atomic<int> admitted{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Thread t reserves g * 8 + t, so the eight threads never share a number and together cover
      // 8 to 4007. The largest, 500 * 8 + 7 = 4007, cannot be overtaken, so it must be the final
      // value. How many smaller ones get in depends on scheduling, hence only the check for more
      // than zero.
      for (uint64_t g = 1; g <= 500; ++g)
        if (engine.reserve(g * 8 + t).ok()) ++admitted;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(engine.generation(), 500u * 8 + 7);
  EXPECT_GT(admitted.load(), 0);
}

TEST(AudioEngine, FullQueueRefusesAtOnceButNoticesWaitForRoom) {
  auto probe = std::make_shared<Probe>();
  auto engine = start_fake(probe);
  // Occupies the worker: the "wasapi" listing holds it until the probe is released, so everything
  // sent afterwards stays queued.
  std::thread slow([&] { (void)engine.enumerate(AudioHost::Wasapi); });
  {
    std::unique_lock l(probe->m);
    ASSERT_TRUE(probe->cv.wait_for(l, 5s, [&] { return probe->blocked; }));
  }
  std::vector<std::thread> waiting;
  for (int i = 0; i < 32; ++i) waiting.emplace_back([&] { (void)engine.snapshot(); });
  // The 32 threads need time to enqueue, so the count is polled for up to 5 s. The listing being
  // served is not part of it.
  for (int i = 0; i < 500 && engine.pending_requests() < 32; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(engine.pending_requests(), 32u);

  const AudioError busy{AudioErrorCode::DeviceBusy, "Le moteur audio traite déjà plusieurs demandes. Réessayez."};
  EXPECT_EQ(engine.snapshot().error(), busy);
  EXPECT_EQ(engine.enumerate(AudioHost::Alsa).error(), busy);
  EXPECT_EQ(engine.capabilities(selection()).error(), busy);
  EXPECT_EQ(engine.configure(selection(), 3).error(), busy);
  EXPECT_EQ(engine.test_output().error(), busy);
  EXPECT_EQ(engine.completion_sound(selection(), std::chrono::steady_clock::now()).error(), busy);

  std::atomic<bool> notice_done{false};
  std::thread notice([&] {
    EXPECT_TRUE(engine.set_playback_active(true).ok());
    notice_done = true;
  });
  // Leaves time for a refusal to come back; a notice that was refused at once would have set the
  // flag by now.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(notice_done.load());  // waiting for room, not refused

  {
    // Setting the flag under the mutex ensures the worker cannot miss it between testing its
    // condition and going to sleep.
    std::lock_guard l(probe->m);
    probe->release = true;
  }
  probe->cv.notify_all();
  slow.join();
  for (auto& t : waiting) t.join();
  notice.join();
  EXPECT_TRUE(notice_done.load());
  const auto seen = probe->seen();
  // Snapshots leave no note, and a refused listing or configure would have added one. Two entries,
  // in this order, show that only the blocked listing and the waiting notice were served.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "enumerate");
  EXPECT_EQ(seen[1], "playback on");
}

TEST(AudioEngine, AnEndedWorkerIsReportedAsStoppedNotBusy) {
  // The controller cannot be made: the worker ends at once while handles remain.
  auto started = AudioEngine::start_with([](auto) -> std::unique_ptr<ControllerApi> {
    throw std::runtime_error("no controller");
  });
  // Starting still succeeds, since the factory's exception ends the worker and does not reach the
  // caller.
  ASSERT_TRUE(started.ok());
  auto engine = std::move(started).value();
  const AudioError interrupted{AudioErrorCode::BackendFailed,
                               "Le moteur audio a été interrompu. Relancez l’application."};
  const AudioError stopped{AudioErrorCode::BackendFailed, "Le moteur audio est arrêté."};
  EXPECT_EQ(engine.snapshot().error(), interrupted);
  // Asked twice on purpose: the answer must stay the same once a request has already failed.
  EXPECT_EQ(engine.snapshot().error(), interrupted);
  EXPECT_EQ(engine.enumerate(AudioHost::Alsa).error(), interrupted);
  EXPECT_EQ(engine.configure(selection(), 1).error(), interrupted);
  EXPECT_EQ(engine.test_output().error(), interrupted);
  // Closing and the notices report a different text from the requests above, though the code is
  // the same.
  EXPECT_EQ(engine.close(2).error(), stopped);
  EXPECT_EQ(engine.set_playback_active(true).error(), stopped);
  EXPECT_EQ(engine.set_project_playback_active(false).error(), stopped);
  // A take refused for another reason than a running video test keeps the handle's flag.
  EXPECT_EQ(engine.set_recording(true).error(), stopped);
  EXPECT_TRUE(engine.recording());
  // The worker is gone, so this refusal comes from the handle's own recording flag, which the
  // failed call above left set.
  EXPECT_EQ(engine.configure(selection(), 3).error().code, AudioErrorCode::RecordingActive);
}

TEST(AudioEngine, AFailingRequestDoesNotStopTheWorker) {
  auto probe = std::make_shared<Probe>();
  auto engine = start_fake(probe);
  // The exception thrown by the controller becomes an error for this caller alone; the calls below
  // prove that the loop goes on.
  EXPECT_EQ(engine.capabilities(selection()).error(),
            (AudioError{AudioErrorCode::BackendFailed, "Le moteur audio a été interrompu. Relancez l’application."}));
  EXPECT_TRUE(engine.snapshot().ok());
  EXPECT_TRUE(engine.configure(selection(), 4).ok());
  EXPECT_EQ(probe->seen().back(), "configure 4");
}

TEST(AudioEngine, HousekeepingRunsWhenIdleAndTheThreadIsNamed) {
  auto probe = std::make_shared<Probe>();
  auto engine = start_fake(probe);
  ASSERT_TRUE(engine.test_output().ok());
  {
    std::lock_guard l(probe->m);
    // Linux keeps at most 15 characters of a thread name, so the 20-character full name is cut to
    // "native-audio-co" there.
    EXPECT_EQ(probe->os_name, "native-audio-co");
    EXPECT_EQ(probe->full_name, "native-audio-control");
  }
  std::this_thread::sleep_for(1100ms);
  // No snapshot was requested, so these come from the idle worker. The lower bound catches one
  // that never wakes and the upper bound one that spins; the gap allows for scheduling delays.
  EXPECT_GE(probe->housekeeping.load(), 2);
  EXPECT_LE(probe->housekeeping.load(), 6);
}

TEST(AudioEngine, TheWorkerEndsWithTheLastHandle) {
  auto probe = std::make_shared<Probe>();
  {
    auto engine = start_fake(probe);
    auto clone = engine;
    ASSERT_TRUE(clone.snapshot().ok());
  }
  // Both handles are gone here; the flag is polled for up to 2 s, so the worker may finish a
  // little later.
  for (int i = 0; i < 200 && !probe->destroyed.load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(probe->destroyed.load());
}

// The real controller over a fake driver, through the queue.
class EngineWithController : public ::testing::Test {
 protected:
  // Declared before `engine`, whose initializer copies it. The copy shares the same FakeWorld.
  FakeDriver driver;
  AudioEngine engine = [&] {
    auto e = AudioEngine::start_with([d = driver](std::shared_ptr<std::atomic<uint64_t>> g) {
      return std::make_unique<BasicController<FakeDriver>>(std::move(g), d);
    });
    return std::move(e).value();
  }();
};

TEST_F(EngineWithController, ConfigureSnapshotClose) {
  auto s = engine.configure(selection(), 1);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(to_text(*s).find(R"("phase":"ready")") != std::string::npos, true);
  EXPECT_EQ(engine.snapshot()->effective->device_key, "alsa:test");
  // Closing with the generation just configured is admitted, because an equal number is not
  // outdated.
  ASSERT_TRUE(engine.close(1).ok());
  EXPECT_EQ(engine.snapshot()->phase(), "closed");
}

TEST_F(EngineWithController, TakesAndPlayers) {
  ASSERT_TRUE(engine.set_playback_active(true).ok());
  EXPECT_EQ(engine.set_recording(true).error(),
            (AudioError{AudioErrorCode::DeviceBusy, "Fermez le test vidéo avant de démarrer une prise."}));
  // A take refused because of the video test clears the flag again, unlike a take that failed
  // because the worker had stopped.
  EXPECT_FALSE(engine.recording());
  ASSERT_TRUE(engine.set_playback_active(false).ok());

  // Project playback, unlike the video test, may go on during a take.
  ASSERT_TRUE(engine.set_project_playback_active(true).ok());
  ASSERT_TRUE(engine.set_recording(true).ok());
  EXPECT_TRUE(engine.recording());
  const AudioError take{AudioErrorCode::RecordingActive, "Terminez la prise avant de changer la sortie audio."};
  EXPECT_EQ(engine.configure(selection(), 1).error(), take);
  EXPECT_EQ(engine.close(1).error(), take);
  EXPECT_EQ(engine.enumerate(AudioHost::Alsa).error(), take);  // reached the worker, refused there
  EXPECT_TRUE(engine.snapshot()->recording);
  // The refused configure and close did not reserve their number, so the counter still has its
  // initial value.
  EXPECT_EQ(engine.generation(), 0u);
  ASSERT_TRUE(engine.set_recording(false).ok());
  ASSERT_TRUE(engine.set_project_playback_active(false).ok());
  EXPECT_TRUE(engine.configure(selection(), 2).ok());
}

}  // namespace
}  // namespace vm::audio
