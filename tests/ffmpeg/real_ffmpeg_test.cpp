// Against the FFmpeg that scripts/setup installs (label `ffmpeg`).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engines/ffmpeg/setup.hpp"
#include "engines/ffmpeg/utils.hpp"
#include "test_support.hpp"

namespace vm {
namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<const FfmpegPaths> system_pair() {
  static std::shared_ptr<const FfmpegPaths> pair = [] {
    test::TempDir tmp;
    auto config = default_ffmpeg_setup_config();
    config.app_data_dir = tmp.path();
    auto found = check_path_for_ffmpeg(config);
    return found ? std::make_shared<const FfmpegPaths>(*found) : nullptr;
  }();
  return pair;
}

TEST(RealFfmpeg, SetupInstallIsFoundWithZscaleAsSystem) {
  test::TempDir tmp;
  host::EventBus bus;
  FfmpegState state;
  auto config = default_ffmpeg_setup_config();
  config.app_data_dir = tmp.path();
  config.download_origin = "http://127.0.0.1:9";
  test::EventRecorder events(bus);

  const Json payload = ffmpeg_ensure_ready(bus, state, config);
  EXPECT_EQ(payload["source"], "system");
  EXPECT_EQ(events.phases(), std::vector<std::string>{"checking_path"});
  const auto paths = state.snapshot();
  EXPECT_TRUE(paths->has_zscale);
  EXPECT_EQ(paths->ffmpeg.front(), '/');
  EXPECT_EQ(paths->ffprobe.front(), '/');
  EXPECT_EQ(parse_ffmpeg_version("ffmpeg version " + paths->version), paths->version);
  EXPECT_EQ(payload["version"], paths->version);
}

TEST(RealFfmpeg, ProgressBlocksOfARealRun) {
  const auto pair = system_pair();
  ASSERT_TRUE(pair);
  ChildProcess child = spawn_ffmpeg(pair->ffmpeg, {"-hide_banner", "-nostats", "-f", "lavfi", "-i",
                                                   "testsrc=duration=2:size=160x120:rate=25", "-progress", "pipe:2",
                                                   "-f", "null", "-"});
  std::atomic<bool> cancel = false;
  FfmpegProgressBlock acc;
  std::vector<FfmpegProgressBlock> blocks;
  FfmpegErrorTail tail;
  const auto outcome = wait_for_ffmpeg_process(child, cancel, [&](std::string line) {
    if (auto b = acc.feed(line)) blocks.push_back(*b);
    if (!is_ffmpeg_progress_kv(line)) tail.push(std::move(line));
  });
  EXPECT_TRUE(outcome.status.success()) << tail.last_lines(10);
  ASSERT_FALSE(blocks.empty());
  ASSERT_TRUE(blocks.back().out_time_sec);
  EXPECT_NEAR(*blocks.back().out_time_sec, 2.0, 0.1);
  // The null muxer reports no size and, at this speed, an fps of 0.00: both read as absent.
  EXPECT_FALSE(blocks.back().total_size);
  EXPECT_TRUE(blocks.back().speed);
  EXPECT_EQ(tail.last_lines(10).find("out_time"), std::string::npos);
}

TEST(RealFfmpeg, CancellingALongEncodeIsPrompt) {
  const auto pair = system_pair();
  ASSERT_TRUE(pair);
  ChildProcess child = spawn_ffmpeg(pair->ffmpeg, {"-hide_banner", "-f", "lavfi", "-i",
                                                   "testsrc=duration=3600:size=320x240:rate=25", "-progress", "pipe:2",
                                                   "-f", "null", "-"});
  std::atomic<bool> cancel = false;
  std::atomic<std::size_t> lines = 0;
  Clock::time_point raised;
  // Cancel once the encode is visibly under way (a loaded machine can take a while to start it).
  std::thread canceller([&] {
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (lines.load() == 0 && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    raised = Clock::now();
    cancel = true;
  });
  const auto outcome = wait_for_ffmpeg_process(child, cancel, [&](std::string) { ++lines; });
  const auto returned = Clock::now();
  canceller.join();
  EXPECT_TRUE(outcome.cancelled());
  // The fake FFmpeg of the supervision tests holds the 100 ms bound; a real, many-threaded
  // FFmpeg also has to be torn down by the kernel, which a loaded CI machine can slow.
  EXPECT_LT(returned - raised, std::chrono::milliseconds(250));
  EXPECT_FALSE(child.running());
  EXPECT_GT(lines.load(), 0u);
}

}  // namespace
}  // namespace vm
