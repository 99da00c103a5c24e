// velmaris-cli answers its last call while the work the run started goes on (a remux, a share
// rendition, a waveform's readers): it must leave without tearing anything down under them.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "../cli_run.hpp"
#include "../proxy/support.hpp"

namespace vm::test {
namespace {

// Threads spinning until destroyed, so that the host's threads are preempted at any point.
class BusyLoops {
 public:
  explicit BusyLoops(unsigned n) {
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        volatile uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  ~BusyLoops() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

TEST(FfmpegCliExit, LeavesWithoutAbortWhileTheJobsItStartedStillRun) {
  TempDir dir;
  const std::string film = dir.sub("film.mp4");
  run_ffmpeg(cat({{"-f", "lavfi", "-i", "testsrc=duration=4:size=320x240:rate=25"},
                  {"-f", "lavfi", "-i", "sine=frequency=440:duration=4"},
                  {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", film}}));
  const std::vector<Json> lines = {
      {{"cmd", "ffmpeg_ensure_ready"}},
      {{"cmd", "proxy_resolve_video_for_playback"}, {"args", {{"sourcePath", film}}}},
      {{"cmd", "proxy_start_remux"}, {"args", {{"args", {{"sourcePath", film}, {"projectId", "p1"}}}}}},
      {{"cmd", "proxy_start_waveform_extraction"},
       {"args", {{"args", {{"sourcePath", film}, {"tileDurationSec", 0.5}, {"peaksPerSec", 50}}}}}},
      {{"cmd", "proxy_start_share_generation"}, {"args", {{"args", {{"sourcePath", film}, {"projectId", "p1"}}}}}},
  };
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  BusyLoops busy(cores);
  constexpr int kRuns = 50;
  // Bounded in time: on a starved machine fewer runs prove less, but the suite still ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  int runs = 0;
  for (; runs < kRuns && std::chrono::steady_clock::now() < deadline; ++runs) {
    SCOPED_TRACE("run " + std::to_string(runs + 1));
    // A cache of its own each time, so that every run starts its jobs afresh.
    const std::string cache = dir.sub("cache-" + std::to_string(runs));
    const CliRun run = run_cli_file(VELMARIS_CLI_PATH, dir.sub("run.jsonl"), lines,
                                    {{"XDG_DATA_HOME", dir.sub("data")},
                                     {"XDG_CONFIG_HOME", dir.sub("config")},
                                     {"XDG_CACHE_HOME", cache},
                                     {"TMPDIR", dir.path()},
                                     // Freed memory is overwritten, so a thread using it fails at once.
                                     {"MALLOC_PERTURB_", "85"}},
                                    {1 << 20, 1 << 20}, std::chrono::seconds(120));
    const RunResult& r = run.result;
    ASSERT_TRUE(r.status) << "timed out";
    ASSERT_FALSE(r.status->signal) << "signal " << *r.status->signal << "\n" << r.err.substr(0, 4000);
    ASSERT_EQ(r.status->code, 0) << r.out.substr(0, 4000) << r.err.substr(0, 4000);
    ASSERT_EQ(run.answers.size(), lines.size()) << r.out;
    for (const Json& a : run.answers) EXPECT_TRUE(a.contains("ok")) << a;
    std::error_code ec;
    std::filesystem::remove_all(cache, ec);
  }
  EXPECT_GE(runs, 10);
}

}  // namespace
}  // namespace vm::test
