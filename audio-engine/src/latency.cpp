/*
 * Gathers output delays, failures and incidents in atomics without taking a lock, and sums them up
 * on request. DelayMeter turns a pair of stream instants into nanoseconds or rejects the pair;
 * record_latency() files such values into 0.1 ms buckets, from which report() derives the median.
 * A failure is a kind plus a flag, written in that order and read in the reverse one.
 */
#include "velmaris/audio/latency.hpp"

#include <vector>

namespace vm::audio {

Telemetry::Telemetry() : histogram_(new std::atomic<uint64_t>[kLatencyBuckets]) {
  for (size_t i = 0; i < kLatencyBuckets; ++i) histogram_[i].store(0, std::memory_order_relaxed);
}

void Telemetry::record_latency(uint64_t e) noexcept {
  if (e == 0 || e > kMaxLatencyNs) return;
  uint64_t cur = min_ns_.load();
  // A failed exchange reloads cur, so the loop ends as soon as another thread has stored a smaller
  // value.
  while (e < cur && !min_ns_.compare_exchange_weak(cur, e)) {
  }
  cur = max_ns_.load();
  while (e > cur && !max_ns_.compare_exchange_weak(cur, e)) {
  }
  // Adding half a bucket rounds to the nearest 0.1 ms: 1,260,000 ns gives 13, which report() shows
  // as 1.3 ms.
  histogram_[(e + 50'000) / 100'000].fetch_add(1);
}

void Telemetry::raise_failure(OutputFailure kind) noexcept {
  const auto k = static_cast<uint8_t>(kind);
  uint8_t cur = failure_.load();
  while (k > cur && !failure_.compare_exchange_weak(cur, k)) {
  }
  // The kind is in place before the flag, so a reader that sees the flag sees a kind.
  failed_.store(true, std::memory_order_release);
}

std::optional<OutputFailure> Telemetry::lost() const noexcept {
  if (!failed_.load(std::memory_order_acquire)) return std::nullopt;
  switch (failure_.load()) {
    case 1: return OutputFailure::FormatChanged;
    case 2: return OutputFailure::DriverError;
    default: return OutputFailure::DeviceLost;
  }
}

LatencyReport Telemetry::report(uint64_t generation, const BufferRequest& buffer, uint32_t sample_rate,
                                double observed_seconds) const {
  std::vector<uint64_t> counts(kLatencyBuckets);
  uint64_t total = 0;
  for (size_t i = 0; i < kLatencyBuckets; ++i) {
    counts[i] = histogram_[i].load();
    total += counts[i];
  }
  LatencyReport r;
  r.generation = generation;
  if (buffer.is_fixed() && buffer.frames != 0 && sample_rate != 0)
    r.buffer_ms = static_cast<double>(buffer.frames) * 1000.0 / static_cast<double>(sample_rate);
  if (observed_seconds >= 1.0 && total > 0) {
    // Lower median: with 4 samples target is 1, so the scan stops at the bucket holding the second
    // one.
    const uint64_t target = (total - 1) / 2;
    uint64_t running = 0;
    for (size_t i = 0; i < kLatencyBuckets; ++i) {
      running += counts[i];
      if (running > target) {
        r.output_median_ms = static_cast<double>(i) / 10.0;
        break;
      }
    }
    r.output_min_ms = static_cast<double>(min_ns_.load()) / 1'000'000.0;
    r.output_max_ms = static_cast<double>(max_ns_.load()) / 1'000'000.0;
  }
  r.observed_seconds = observed_seconds;
  r.reported_incidents = incidents_.load();
  r.realtime_denied = realtime_denied_.load(std::memory_order_acquire);
  return r;
}

std::optional<uint64_t> DelayMeter::measure(StreamInstant callback, StreamInstant playback) noexcept {
  const bool backwards = last_ && callback < *last_;
  // Kept even for a rejected pair, so after a clock step back the next callback is compared with
  // the new time.
  last_ = callback;
  if (backwards || playback < callback) return std::nullopt;
  // Adding before subtracting keeps the unsigned sum from wrapping: 1.9 s to 2.1 s gives
  // 1,000,000,000 + 100,000,000 - 900,000,000.
  const unsigned __int128 e =
      static_cast<unsigned __int128>(playback.secs - callback.secs) * 1'000'000'000u + playback.nanos -
      callback.nanos;
  if (e > UINT64_MAX) return std::nullopt;
  const auto ns = static_cast<uint64_t>(e);
  if (ns == 0 || ns > kMaxLatencyNs) return std::nullopt;
  return ns;
}

}  // namespace vm::audio
