/*
 * Measures how long the default GLib main loop goes without returning to a 1 ms timer, and how
 * much of that was waiting for a CPU. The first call to main_loop_stalls installs the timer, a
 * wrapper around the loop's poll and the host's observer; these callbacks then add to one shared
 * g_sampler. That call and later ones copy the totals out, and can start a new stretch. Nothing is
 * locked, so it must all stay on the main thread.
 */
#include "main_loop_probe.hpp"

#include <fcntl.h>
#include <glib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "velmaris/host/app.hpp"

namespace vm::app {

namespace {

constexpr guint kPeriodMs = 1;

// The main thread's run-queue delay so far ("exec_ns wait_ns slices" in
// /proc/thread-self/schedstat), in microseconds; -1 when the kernel does not keep it.
class RunQueueDelay {
 public:
  // The path names the thread that opens it, so this must run on the thread to be measured.
  void open_for_this_thread() { fd_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC); }
  bool known() const { return fd_ >= 0; }
  int64_t read_us() const {
    if (fd_ < 0) return -1;
    char buf[96];
    // Reading at offset 0 each time gets fresh figures from the one open descriptor; one byte is
    // kept for the terminator strtoull needs.
    const ssize_t n = ::pread(fd_, buf, sizeof buf - 1, 0);
    if (n <= 0) return -1;
    buf[n] = '\0';
    char* end = nullptr;
    // Parsed only to step over the first number; `end` then stands before the wait time.
    std::strtoull(buf, &end, 10);
    if (end == buf) return -1;
    const char* wait = end;
    const unsigned long long ns = std::strtoull(wait, &end, 10);
    return end == wait ? -1 : int64_t(ns / 1000);
  }

 private:
  int fd_ = -1;
};

int64_t thread_cpu_us() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

struct Sampler {
  bool started = false;
  RunQueueDelay delay;
  gint64 since_us = 0;
  gint64 last_us = 0;
  gint64 blocked_us = 0;
  gint64 longest_us = 0;
  uint64_t stalls = 0;
  gint64 polled_us = 0;
  int64_t waited_at_last = 0;  // the run-queue delay read at the last firing
  int64_t waited_since = 0;    // ... and at the reset
  int64_t cpu_since = 0;
  gint64 held_us = 0;
  gint64 held_longest_us = 0;
  uint64_t held_stalls = 0;
  std::map<std::string, MainLoopWork> work;

  void reset(gint64 now) {
    since_us = now;
    last_us = now;
    blocked_us = 0;
    longest_us = 0;
    stalls = 0;
    polled_us = 0;
    // An unreadable delay (-1) becomes a baseline of 0.
    waited_at_last = std::max<int64_t>(delay.read_us(), 0);
    waited_since = waited_at_last;
    cpu_since = thread_cpu_us();
    held_us = 0;
    held_longest_us = 0;
    held_stalls = 0;
    work.clear();
  }
};

Sampler g_sampler;  // touched on the main thread only
GPollFunc g_poll = nullptr;

// The loop waits in its poll; everything else it does is work.
gint timed_poll(GPollFD* fds, guint n, gint timeout) {
  // Time spent in the real poll counts as idle, and main_loop_stalls subtracts it to get the busy
  // time.
  const gint64 start = g_get_monotonic_time();
  const gint out = g_poll(fds, n, timeout);
  g_sampler.polled_us += g_get_monotonic_time() - start;
  return out;
}

void observe(const char* kind, const std::string& name, int64_t elapsed_us) {
  MainLoopWork& w = g_sampler.work[name.empty() ? std::string(kind) : std::string(kind) + " " + name];
  w.count++;
  w.total_us += elapsed_us;
  w.longest_us = std::max(w.longest_us, elapsed_us);
}

gboolean sample(gpointer) {
  const gint64 now = g_get_monotonic_time();
  const int64_t gap = now - g_sampler.last_us;
  const int64_t excess = stall_excess_us(gap, int64_t(kPeriodMs) * 1000);
  // Every wait for a CPU that ended since the last firing lies inside this gap.
  const int64_t waited_now = g_sampler.delay.read_us();
  const int64_t waited = waited_now >= 0 ? waited_now - g_sampler.waited_at_last : 0;
  // Moved on even when the gap is too short to count, so a wait is never charged to a later gap.
  if (waited_now >= 0) g_sampler.waited_at_last = waited_now;
  if (excess > 0) {
    g_sampler.blocked_us += excess;
    g_sampler.longest_us = std::max<gint64>(g_sampler.longest_us, excess);
    g_sampler.stalls++;
    // With a 12000 us gap the excess is 11000. A wait of 3000 leaves 8000 held; a wait of 8000
    // leaves 3000, under the slack, so the stall counts as blocked but not as held.
    const int64_t held = held_excess_us(gap, int64_t(kPeriodMs) * 1000, waited);
    if (held > 0) {
      g_sampler.held_us += held;
      g_sampler.held_longest_us = std::max<gint64>(g_sampler.held_longest_us, held);
      g_sampler.held_stalls++;
    }
  }
  g_sampler.last_us = now;
  return G_SOURCE_CONTINUE;
}

}  // namespace

MainLoopStalls main_loop_stalls(bool reset) {
  const gint64 now = g_get_monotonic_time();
  if (!g_sampler.started) {
    g_sampler.started = true;
    g_sampler.delay.open_for_this_thread();
    g_sampler.reset(now);
    g_timeout_add_full(G_PRIORITY_HIGH, kPeriodMs, sample, nullptr, nullptr);
    // Saved before the swap, because timed_poll calls through it.
    g_poll = g_main_context_get_poll_func(nullptr);
    g_main_context_set_poll_func(nullptr, timed_poll);
    host::set_main_loop_observer(observe);
  }
  // The gap running now (this command's own) is not over yet: it is not counted.
  MainLoopStalls out;
  out.sampled_ms = double(now - g_sampler.since_us) / 1000.0;
  out.blocked_ms = double(g_sampler.blocked_us) / 1000.0;
  out.longest_ms = double(g_sampler.longest_us) / 1000.0;
  out.stalls = g_sampler.stalls;
  out.busy_ms = double(now - g_sampler.since_us - g_sampler.polled_us) / 1000.0;
  out.waits_known = g_sampler.delay.known();
  out.held_ms = out.waits_known ? double(g_sampler.held_us) / 1000.0 : out.blocked_ms;
  out.held_longest_ms = out.waits_known ? double(g_sampler.held_longest_us) / 1000.0 : out.longest_ms;
  out.held_stalls = out.waits_known ? g_sampler.held_stalls : out.stalls;
  const int64_t waited_now = g_sampler.delay.read_us();
  out.cpu_wait_ms = waited_now >= 0 ? double(waited_now - g_sampler.waited_since) / 1000.0 : 0.0;
  out.cpu_ms = double(thread_cpu_us() - g_sampler.cpu_since) / 1000.0;
  out.work = g_sampler.work;
  // Done after the copy and with the same `now`, so the next stretch begins where the reported one
  // ends.
  if (reset) g_sampler.reset(now);
  return out;
}

}  // namespace vm::app
