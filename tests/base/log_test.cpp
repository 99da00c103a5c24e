/*
 * Checks where log lines go: to an installed sink, or to standard error when the sink is null. The
 * sink is shared by the whole process, so each test puts null back at its end, before the locals
 * its lambdas refer to are gone. File descriptor 2 is shared as well; it is redirected around a
 * single call and then restored.
 */
#include <chrono>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "velmaris/base/log.hpp"

namespace {

TEST(Log, SinkReceivesLinesAndNullRestoresStderr) {
  std::mutex m;
  std::vector<std::string> lines;
  // The level is stored as a number, so the expected lines also fix the values 2 for a warning and
  // 3 for information.
  vm::set_log_sink([&](vm::LogLevel level, std::string_view target, std::string_view message) {
    std::lock_guard l(m);
    lines.push_back(std::to_string(static_cast<int>(level)) + "|" + std::string(target) + "|" + std::string(message));
  });
  vm::log_warn("velmaris::proxy", "[proxy] cache full");
  vm::log_info("velmaris::setup", "[setup] ready");
  vm::set_log_sink(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2|velmaris::proxy|[proxy] cache full");
  EXPECT_EQ(lines[1], "3|velmaris::setup|[setup] ready");

  // Default sink: one "[LEVEL][target] message" line on standard error.
  char path[] = "/tmp/velmaris-log-XXXXXX";
  // mkstemp fills in the X characters in place, which is why path is a writable array.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const int saved = dup(2);
  dup2(fd, 2);
  vm::log_error("velmaris::ffmpeg_setup", "[ffmpeg] missing");
  dup2(saved, 2);
  close(saved);
  char buf[256] = {};
  // Reads from offset 0 explicitly, because the duplicated descriptor shares its file position and
  // the write has moved it. At most 255 bytes are read into the zeroed buffer, so the text stays
  // terminated.
  ASSERT_GT(pread(fd, buf, sizeof buf - 1, 0), 0);
  close(fd);
  unlink(path);
  EXPECT_STREQ(buf, "[ERROR][velmaris::ffmpeg_setup] [ffmpeg] missing\n");
}

TEST(Log, SinkSwapsWhileLoggingAndThrowingSinkIsContained) {
  std::atomic<int> count{0};
  std::atomic<bool> stop{false};
  // Installed before the threads start, so their lines do not flood standard error.
  vm::set_log_sink([&](vm::LogLevel, std::string_view, std::string_view) { ++count; });
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t)
    loggers.emplace_back([&] {
      while (!stop) vm::log_debug("t", "x");
    });
  for (int i = 0; i < 200; ++i)
    vm::set_log_sink([&](vm::LogLevel, std::string_view, std::string_view) { ++count; });
  // On a loaded machine the loggers may not have run yet: give them time to reach a sink.
  for (int i = 0; i < 5000 && count.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  // After the join no logger can still be inside a sink that uses count.
  for (auto& t : loggers) t.join();
  EXPECT_GT(count.load(), 0);
  vm::set_log_sink([](vm::LogLevel, std::string_view, std::string_view) { throw std::runtime_error("x"); });
  const int saved = dup(2);
  const int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 2);
  EXPECT_NO_THROW(vm::log_info("t", "still fine"));
  dup2(saved, 2);
  close(saved);
  close(devnull);
  vm::set_log_sink(nullptr);
}

}  // namespace
