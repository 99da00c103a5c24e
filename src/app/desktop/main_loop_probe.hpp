// A sampler of the GTK main loop for the benchmarks (linked only into a build with the test
// hooks): a high-priority timeout source fires every millisecond, and every gap between two
// firings longer than the period plus a slack is time the loop was held by something it was
// running (a command body, a scheme answer, GTK's own work) and could not repaint the window.
// On a loaded machine part of each gap is the loop's thread waiting for a CPU (runnable, not
// running): the kernel's per-thread run-queue delay (/proc/thread-self/schedstat) is read at
// each firing, so a gap can also be counted without that wait.
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace vm::app {

// What the host ran on the main loop under one "kind name" (see host::MainLoopObserver).
struct MainLoopWork {
  uint64_t count = 0;
  int64_t total_us = 0;
  int64_t longest_us = 0;
};

struct MainLoopStalls {
  double sampled_ms = 0;   // since the probe started or was last reset
  double blocked_ms = 0;   // the gaps' excess over the period, summed
  double longest_ms = 0;   // the longest gap's excess
  uint64_t stalls = 0;     // gaps counted
  double busy_ms = 0;      // time the loop spent outside its poll (running anything at all)
  // The gaps counted again without the thread's waits for a CPU inside them: the time the loop
  // was held by what it ran (or blocked on), whatever the machine's load.
  double held_ms = 0;
  double held_longest_ms = 0;
  uint64_t held_stalls = 0;
  double cpu_wait_ms = 0;  // the thread's waits for a CPU over the whole stretch
  double cpu_ms = 0;       // the thread's CPU time over the whole stretch
  bool waits_known = false;  // false where the kernel keeps no run-queue delays: held = blocked
  std::map<std::string, MainLoopWork> work;  // the host's own entry points, timed
};

// Starts the sampler on the default main context (once; later calls only read). Main thread only.
MainLoopStalls main_loop_stalls(bool reset);

// Gaps are counted from this length: shorter ones are the timer's own jitter.
inline constexpr int64_t kStallSlackUs = 4000;

// One gap between two firings, `gap_us` apart, with a period of `period_us`: the time it adds
// to the blocked total (0 below the slack).
constexpr int64_t stall_excess_us(int64_t gap_us, int64_t period_us) {
  return gap_us - period_us >= kStallSlackUs ? gap_us - period_us : 0;
}

// The same gap without the `waited_us` the thread spent runnable but off the CPU inside it.
constexpr int64_t held_excess_us(int64_t gap_us, int64_t period_us, int64_t waited_us) {
  return stall_excess_us(gap_us - (waited_us > 0 ? waited_us : 0), period_us);
}

static_assert(held_excess_us(30000, 1000, 28000) == 0, "a gap that is all CPU wait holds nothing");
static_assert(held_excess_us(30000, 1000, 20000) == 9000);

}  // namespace vm::app
