/*
 * Posts tasks through run_on_main, then turns the default GLib context by hand, so the test's own
 * thread plays the part of the loop. Each test waits on a flag or count that the tasks themselves
 * change, so a lost task shows up as a test that hangs, not as a failed check.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "velmaris/host/app.hpp"

namespace vm::host {
namespace {

// Tasks posted from several threads run on the loop's thread, each thread's in posting order.
TEST(RunOnMain, RunsOnTheLoopThreadInPostingOrder) {
  constexpr int kThreads = 4, kTasks = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> done{0};
  std::atomic<bool> off_thread{false};
  std::thread::id loop_thread = std::this_thread::get_id();
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) {
        // t and i are captured by value because the poster's loop has moved on, or its frame is
        // gone, when the task runs.
        run_on_main([&, t, i] {
          if (std::this_thread::get_id() != loop_thread) off_thread = true;
          // No lock is needed here while the tasks share one thread, which off_thread checks.
          seen[t].push_back(i);
          ++done;
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  while (done < kThreads * kTasks) g_main_context_iteration(nullptr, TRUE);
  EXPECT_FALSE(off_thread);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

TEST(RunOnMain, AThrowingTaskDoesNotStopTheLoop) {
  bool after = false;
  run_on_main([] { throw std::runtime_error("boom"); });
  run_on_main([&] { after = true; });
  while (!after) g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(after);
}

TEST(RunOnMain, NeverRunsInsideTheCaller) {
  bool ran = false;
  run_on_main([&] { ran = true; });
  EXPECT_FALSE(ran);
  while (!ran) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace
}  // namespace vm::host
