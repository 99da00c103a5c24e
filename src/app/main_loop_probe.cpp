#include "main_loop_probe.hpp"

#include <glib.h>

#include <algorithm>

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

  void reset(gint64 now) {
    since_us = now;
    last_us = now;
    blocked_us = 0;
    longest_us = 0;
    stalls = 0;
  }
};

Sampler g_sampler;  // touched on the main thread only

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
  if (!g_sampler.started) {
    g_sampler.started = true;
    g_sampler.reset(now);
    g_timeout_add_full(G_PRIORITY_HIGH, kPeriodMs, sample, nullptr, nullptr);
  }
  // The gap running now (this command's own) is not over yet: it is not counted.
  MainLoopStalls out;
  out.sampled_ms = double(now - g_sampler.since_us) / 1000.0;
  out.blocked_ms = double(g_sampler.blocked_us) / 1000.0;
  out.longest_ms = double(g_sampler.longest_us) / 1000.0;
  out.stalls = g_sampler.stalls;
  if (reset) g_sampler.reset(now);
  return out;
}

}  // namespace vm::app
