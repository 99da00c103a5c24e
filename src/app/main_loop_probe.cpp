/*
 * Measures how long GLib's main loop is kept from running. A repeating high-priority timer counts
 * the lateness of its own ticks as blocked time, a wrapper around the loop's poll function adds up
 * the time spent waiting, and an observer sums elapsed time by kind of work. The first
 * main_loop_stalls call installs all three; they feed one shared sampler, which each call reads
 * and may reset.
 */
#include "main_loop_probe.hpp"

#include <glib.h>

#include <algorithm>

#include "velmaris/host/app.hpp"

namespace vm::app {

namespace {

constexpr guint kPeriodMs = 1;

struct Sampler {
  bool started = false;
  gint64 since_us = 0;
  gint64 last_us = 0;
  gint64 blocked_us = 0;
  gint64 longest_us = 0;
  uint64_t stalls = 0;
  gint64 polled_us = 0;
  std::map<std::string, MainLoopWork> work;

  // last_us moves too, so the first tick after a reset is not charged for time before it.
  void reset(gint64 now) {
    since_us = now;
    last_us = now;
    blocked_us = 0;
    longest_us = 0;
    stalls = 0;
    polled_us = 0;
    work.clear();
  }
};

Sampler g_sampler;  // touched on the main thread only
GPollFunc g_poll = nullptr;

// The loop waits in its poll; everything else it does is work.
gint timed_poll(GPollFD* fds, guint n, gint timeout) {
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
  const int64_t excess = stall_excess_us(now - g_sampler.last_us, int64_t(kPeriodMs) * 1000);
  if (excess > 0) {
    g_sampler.blocked_us += excess;
    g_sampler.longest_us = std::max<gint64>(g_sampler.longest_us, excess);
    g_sampler.stalls++;
  }
  g_sampler.last_us = now;
  return G_SOURCE_CONTINUE;
}

}  // namespace

MainLoopStalls main_loop_stalls(bool reset) {
  const gint64 now = g_get_monotonic_time();
  // Runs once: a second pass would save timed_poll itself as g_poll, and it would then call itself
  // without end.
  if (!g_sampler.started) {
    g_sampler.started = true;
    g_sampler.reset(now);
    g_timeout_add_full(G_PRIORITY_HIGH, kPeriodMs, sample, nullptr, nullptr);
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
  // Time outside the poll counts as busy: 1000 ms sampled with 900 ms polled gives 100.
  out.busy_ms = double(now - g_sampler.since_us - g_sampler.polled_us) / 1000.0;
  out.work = g_sampler.work;
  // The answer is already filled, so it still holds the figures up to the reset.
  if (reset) g_sampler.reset(now);
  return out;
}

}  // namespace vm::app
