// Helpers of the mixing-engine tests: sine fixtures made with FFmpeg at test time, an allocation
// counter for the real-time calls, PCM builders, and a paced fake output driver whose "device"
// thread calls the session's render side period after period.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmaris/audio/latency.hpp"
#include "velmaris/audio/output.hpp"
#include "velmaris/audio/pcm_cache.hpp"
#include "velmaris/audio/playback_buffer.hpp"
#include "velmaris/base/child_process.hpp"

namespace vm::audio::testing {

// Under ThreadSanitizer the decoders and the render run many times slower, so whether they keep
// up with a device paced in real time (no underrun, the position on the wall clock) is the
// machine's load rather than the code: that build checks races, the plain build the timing.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMARIS_TESTS_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(VELMARIS_TESTS_UNDER_TSAN)
inline constexpr bool kRealTimeChecked = false;
#else
inline constexpr bool kRealTimeChecked = true;
#endif

// Counts operator new calls made on this thread while `AllocationScope` is alive.
struct AllocationScope {
  AllocationScope();
  ~AllocationScope();
  uint64_t count() const;
};
// Total allocations counted on any thread while inside some scope.
uint64_t counted_allocations();

inline std::string ffmpeg_path() {
  if (const char* p = std::getenv("VELMARIS_TEST_FFMPEG")) return p;
  if (auto found = vm::find_on_path("ffmpeg")) return *found;
  return "ffmpeg";
}

// A folder of this test process for fixtures, removed when the process exits.
inline std::filesystem::path temp_dir() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmaris-mix-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (!made) return std::filesystem::temp_directory_path();
    static std::filesystem::path owned;
    owned = made;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(owned, ec);
    });
    return owned;
  }();
  return dir;
}

// A stereo sine made by FFmpeg's lavfi source: `seconds` long, `freq` Hz, at `rate` Hz, as WAV.
inline std::filesystem::path sine_fixture(double freq, double seconds, uint32_t rate = 48000,
                                          const std::string& tag = "") {
  const auto path = temp_dir() / ("sine-" + std::to_string(static_cast<int>(freq)) + "-" +
                                  std::to_string(static_cast<int>(seconds * 1000)) + "-" + std::to_string(rate) + tag +
                                  ".wav");
  if (std::filesystem::exists(path)) return path;
  vm::SpawnOptions o;
  o.argv = {ffmpeg_path(), "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "sine=frequency=" + std::to_string(freq) + ":sample_rate=" + std::to_string(rate) +
                ":duration=" + std::to_string(seconds),
            "-ac", "2", "-c:a", "pcm_f32le", path.string()};
  auto r = vm::run_with_timeout(o, std::chrono::seconds(60));
  EXPECT_TRUE(r.status && r.status->success()) << r.err;
  return path;
}

// An FFmpeg for the sessions and windows under test that holds back the decoders of every medium
// whose path contains `marker` until `open()`: a source as slow to start as the test wants, with
// no timing guessed. `close()` holds the next ones again.
class GatedFfmpeg {
 public:
  explicit GatedFfmpeg(const std::string& marker) {
    static int count = 0;
    const std::string name = "gated-ffmpeg-" + std::to_string(++count);
    script_ = temp_dir() / name;
    gate_ = temp_dir() / (name + ".open");
    std::FILE* f = std::fopen(script_.c_str(), "w");
    EXPECT_NE(f, nullptr);
    if (!f) return;
    std::fprintf(f,
                 "#!/bin/sh\ncase \"$*\" in *%s*) while [ ! -e '%s' ]; do sleep 0.01; done;; esac\n"
                 "exec '%s' \"$@\"\n",
                 marker.c_str(), gate_.c_str(), ffmpeg_path().c_str());
    std::fclose(f);
    std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
  }
  std::string path() const { return script_.string(); }
  void open() const { std::FILE* f = std::fopen(gate_.c_str(), "w"); if (f) std::fclose(f); }
  void close() const {
    std::error_code ec;
    std::filesystem::remove(gate_, ec);
  }

 private:
  std::filesystem::path script_, gate_;
};

// The value of a fixture at frame n: lavfi's sine (amplitude 1/8) spread over two channels (-3 dB).
inline double sine_value(double freq, uint32_t rate, uint64_t n) {
  return 0.125 * M_SQRT1_2 * std::sin(2.0 * M_PI * freq * static_cast<double>(n) / static_cast<double>(rate));
}

inline PcmBlock block_of(uint32_t source, uint64_t start, uint64_t frames, uint64_t generation = 1, float value = 0.5f) {
  PcmBlock b;
  b.source = source;
  b.start = start;
  b.generation = generation;
  b.frames.assign(frames, StereoFrame{value, value});
  return b;
}

// ---- the paced fake driver ----

struct PacedWorld {
  uint32_t default_rate = 48000;
  uint32_t period = 256;
  bool realtime_pace = true;  // sleep one period between callbacks
  std::atomic<int> opens{0};
  std::atomic<uint64_t> periods{0};
  std::atomic<uint64_t> allocations{0};
  std::atomic<bool> record{false};
  std::mutex m;
  std::vector<StereoFrame> captured;  // every rendered frame while `record`
  std::optional<uint64_t> latency = 0;
  std::atomic<int> fail{0};  // an OutputFailure the next period records on its stream
  std::shared_ptr<Telemetry> telemetry;  // of the latest output (set while it opens)
  // The clock of the callbacks and of the session: the monotonic clock moved on by `skip`.
  std::atomic<int64_t> skip_ns{0};
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(skip_ns.load());
  }
  void skip(std::chrono::nanoseconds d) { skip_ns.fetch_add(d.count()); }
};

class PacedOutput final : public ActiveOutput {
 public:
  PacedOutput(std::shared_ptr<PacedWorld> world, EffectiveOutput eff, std::unique_ptr<PlaybackCallback> cb)
      : world_(std::move(world)), eff_(std::move(eff)), cb_(std::move(cb)) {
    world_->telemetry = tm_;
    thread_ = std::thread([this] { run(); });
  }
  ~PacedOutput() override {
    stop_.store(true);
    thread_.join();
  }
  const EffectiveOutput& effective() const override { return eff_; }
  std::shared_ptr<Telemetry> telemetry() const override { return tm_; }

 private:
  void run() {
    std::vector<StereoFrame> buf(world_->period);
    auto next = std::chrono::steady_clock::now();
    while (!stop_.load()) {
      if (const int kind = world_->fail.exchange(0)) tm_->raise_failure(static_cast<OutputFailure>(kind));
      const auto now = world_->now();
      {
        AllocationScope scope;
        cb_->render_at(std::span<StereoFrame>(buf.data(), buf.size()), world_->latency, now);
        world_->allocations.fetch_add(scope.count());
      }
      world_->periods.fetch_add(1);
      if (world_->record.load()) {
        std::lock_guard lock(world_->m);
        world_->captured.insert(world_->captured.end(), buf.begin(), buf.end());
      }
      if (world_->realtime_pace) {
        next += std::chrono::nanoseconds(static_cast<int64_t>(1e9 * world_->period / eff_.sample_rate));
        std::this_thread::sleep_until(next);
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  }

  std::shared_ptr<PacedWorld> world_;
  EffectiveOutput eff_;
  std::unique_ptr<PlaybackCallback> cb_;
  std::shared_ptr<Telemetry> tm_ = std::make_shared<Telemetry>();
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct PacedDriver {
  std::shared_ptr<PacedWorld> world = std::make_shared<PacedWorld>();
  std::chrono::steady_clock::time_point now() const { return world->now(); }
  Result<OutputCapabilities> capabilities(const OutputSelection&) const {
    OutputCapabilities c;
    c.default_rate = world->default_rate;
    c.default_channels = 2;
    return c;
  }
  Result<std::unique_ptr<ActiveOutput>> open_playback(const OutputSelection& s,
                                                      std::unique_ptr<PlaybackCallback> cb) const {
    world->opens.fetch_add(1);
    EffectiveOutput eff;
    eff.requested = s;
    eff.device_key = "paced";
    eff.sample_rate = s.sample_rate.value_or(world->default_rate);
    eff.callback_frames = world->period;
    eff.channels = 2;
    return std::unique_ptr<ActiveOutput>(new PacedOutput(world, eff, std::move(cb)));
  }
};

}  // namespace vm::audio::testing
