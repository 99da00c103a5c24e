// Per-stream telemetry: written by the stream's real-time callbacks without locks or allocation,
// read by the output's owner for recovery and for the latency report.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "velmaris/audio/completion.hpp"
#include "velmaris/audio/types.hpp"

namespace vm::audio {

// Ordered by severity: a later failure may raise the recorded one, never lower it.
enum class OutputFailure : uint8_t { FormatChanged = 1, DriverError = 2, DeviceLost = 3 };

inline constexpr size_t kLatencyBuckets = 20001;  // 0.0 ms .. 2,000.0 ms by 0.1 ms
inline constexpr uint64_t kMaxLatencyNs = 2'000'000'000;

// An instant of the stream's clock.
struct StreamInstant {
  uint64_t secs = 0;
  uint32_t nanos = 0;
  auto operator<=>(const StreamInstant&) const = default;
};

class Telemetry {
 public:
  Telemetry();
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  // Real-time side.
  void record_latency(uint64_t delay_ns) noexcept;  // 0 < delay <= 2 s
  void raise_failure(OutputFailure kind) noexcept;
  // The stream took no data for its whole timeout (a card that stopped); raised before the
  // failure it comes with, so a reader that sees the failure sees this too.
  void mark_stalled() noexcept { stalled_.store(true, std::memory_order_relaxed); }
  void add_incident() noexcept { incidents_.fetch_add(1); }
  void set_realtime_denied() noexcept { realtime_denied_.store(true, std::memory_order_release); }

  // Control side.
  bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }
  std::optional<OutputFailure> lost() const noexcept;
  bool stalled() const noexcept { return stalled_.load(std::memory_order_relaxed); }
  LatencyReport report(uint64_t generation, const BufferRequest& buffer, uint32_t sample_rate,
                       double observed_seconds) const;

  uint64_t min_ns() const noexcept { return min_ns_.load(); }
  uint64_t max_ns() const noexcept { return max_ns_.load(); }
  uint64_t incidents() const noexcept { return incidents_.load(); }
  uint64_t bucket(size_t i) const noexcept { return histogram_[i].load(); }

  // Set by the controller, taken by the callback with an exchange.
  std::atomic<bool> test_tone{false};
  CompletionControl completion;

 private:
  std::unique_ptr<std::atomic<uint64_t>[]> histogram_;
  std::atomic<uint64_t> min_ns_{UINT64_MAX};
  std::atomic<uint64_t> max_ns_{0};
  std::atomic<uint64_t> incidents_{0};
  std::atomic<bool> realtime_denied_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<uint8_t> failure_{0};
};

// The per-period delay rule: the callback instant must not run backwards from the previous
// period's, the playback instant must not precede the callback instant, and only
// 0 < delay <= 2 s counts.
class DelayMeter {
 public:
  std::optional<uint64_t> measure(StreamInstant callback, StreamInstant playback) noexcept;

 private:
  std::optional<StreamInstant> last_;
};

}  // namespace vm::audio
