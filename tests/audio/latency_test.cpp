/*
 * Checks how output delays are measured and summarised, and how stream errors are classified.
 * DelayMeter turns a callback instant and a playback instant into nanoseconds or nothing.
 * Telemetry counts such delays in buckets of a tenth of a millisecond beside an exact minimum and
 * maximum, and report() converts them to milliseconds once enough time has been observed.
 * record_stream_error() writes failures and incidents into the same Telemetry. Its state
 * accumulates, so table cases each build a new one, whereas the DelayMeter test depends on the
 * order of its calls.
 */
#include <gtest/gtest.h>

#include "velmaris/audio/latency.hpp"
#include "velmaris/audio/output.hpp"

namespace vm::audio {
namespace {

StreamInstant at_ns(uint64_t ns) { return {ns / 1'000'000'000u, static_cast<uint32_t>(ns % 1'000'000'000u)}; }

TEST(Telemetry, BucketsRoundToTheNearestTenthOfAMillisecond) {
  // Bucket n is centred on n × 100,000 ns, so 3,049,999 stays in 30 and 3,050,000 moves to 31.
  // Exactly two seconds is the last value accepted, and zero is refused rather than counted in
  // bucket 0.
  struct Case {
    uint64_t e;
    std::optional<size_t> bucket;
  } cases[] = {{49'999, 0}, {50'000, 1}, {3'000'000, 30}, {3'049'999, 30}, {3'050'000, 31},
               {2'000'000'000, 20'000}, {2'000'000'001, std::nullopt}, {0, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e);
    Telemetry t;
    t.record_latency(c.e);
    uint64_t total = 0;
    for (size_t i = 0; i < kLatencyBuckets; ++i) total += t.bucket(i);
    if (c.bucket) {
      EXPECT_EQ(total, 1u);
      EXPECT_EQ(t.bucket(*c.bucket), 1u);
      EXPECT_EQ(t.min_ns(), c.e);
      EXPECT_EQ(t.max_ns(), c.e);
    } else {
      EXPECT_EQ(total, 0u);
      // A refused value must leave the extremes at their starting values, ready for any first real
      // measurement to replace them.
      EXPECT_EQ(t.min_ns(), UINT64_MAX);
      EXPECT_EQ(t.max_ns(), 0u);
    }
  }
}

TEST(Telemetry, MedianMinMaxAndObservationThreshold) {
  struct Case {
    // With an even count the lower middle value is taken, not the average: 10, 20, 30, 40 gives
    // 2.0 ms and not 2.5. The unsorted row shows that the order of arrival doesn't matter.
    std::vector<uint64_t> buckets;
    double median;
  } cases[] = {{{10, 20, 30, 40}, 2.0}, {{10, 20, 30}, 2.0}, {{52}, 5.2}, {{40, 10, 10, 40}, 1.0}};
  for (const auto& c : cases) {
    Telemetry t;
    for (auto b : c.buckets) t.record_latency(b * 100'000);
    const auto r = t.report(9, BufferRequest::default_size(), 48000, 1.0);
    ASSERT_TRUE(r.output_median_ms);
    EXPECT_DOUBLE_EQ(*r.output_median_ms, c.median);
    EXPECT_EQ(r.generation, 9u);
  }
  Telemetry t;
  t.record_latency(1'234'567);
  t.record_latency(3'000'001);
  // The same two measurements are withheld at 0.9 s and reported at 1.0 s, so the elapsed time
  // makes the difference and not the number of samples.
  const auto early = t.report(1, BufferRequest::default_size(), 48000, 0.9);
  EXPECT_FALSE(early.output_median_ms);
  EXPECT_FALSE(early.output_min_ms);
  EXPECT_FALSE(early.output_max_ms);
  EXPECT_DOUBLE_EQ(early.observed_seconds, 0.9);
  const auto later = t.report(1, BufferRequest::default_size(), 48000, 1.0);
  EXPECT_DOUBLE_EQ(*later.output_min_ms, 1.234567);  // exact, not rounded to the histogram
  EXPECT_DOUBLE_EQ(*later.output_max_ms, 3.000001);
  EXPECT_FALSE(later.underruns);

  Telemetry none;
  // Time alone isn't enough either: without a measurement there is no median.
  EXPECT_FALSE(none.report(1, BufferRequest::default_size(), 48000, 5.0).output_median_ms);
}

TEST(Telemetry, BufferMsIsTheRequestedPeriod) {
  Telemetry t;
  // 256 frames / 48,000 Hz = 5.3333 ms. A default size, zero frames or a zero rate gives no value
  // instead of a zero or a division by zero.
  EXPECT_NEAR(*t.report(0, BufferRequest::fixed(256), 48000, 0).buffer_ms, 5.3333, 1e-4);
  EXPECT_FALSE(t.report(0, BufferRequest::default_size(), 48000, 0).buffer_ms);
  EXPECT_FALSE(t.report(0, BufferRequest::fixed(0), 48000, 0).buffer_ms);
  EXPECT_FALSE(t.report(0, BufferRequest::fixed(256), 0, 0).buffer_ms);
}

TEST(DelayMeter, RulesOfMeasurement) {
  // One meter serves the whole test because it remembers the last callback instant; reordering
  // these calls would change the results.
  DelayMeter m;
  EXPECT_EQ(m.measure(at_ns(1'000'000'000), at_ns(1'003'000'000)), 3'000'000u);
  // Backwards callback instant: nothing measured, and it becomes the reference.
  EXPECT_EQ(m.measure(at_ns(900'000'000), at_ns(905'000'000)), std::nullopt);
  // 950 ms is still earlier than the first callback at 1 s but later than the refused one at 900
  // ms, so it is measured.
  EXPECT_EQ(m.measure(at_ns(950'000'000), at_ns(951'000'000)), 1'000'000u);
  // Playback before callback; zero; over two seconds.
  EXPECT_EQ(m.measure(at_ns(2'000'000'000), at_ns(1'999'999'999)), std::nullopt);
  EXPECT_EQ(m.measure(at_ns(3'000'000'000), at_ns(3'000'000'000)), std::nullopt);
  EXPECT_EQ(m.measure(at_ns(4'000'000'000), at_ns(6'000'000'001)), std::nullopt);
  // Exactly two seconds is still accepted; one nanosecond more was refused just above.
  EXPECT_EQ(m.measure(at_ns(7'000'000'000), at_ns(9'000'000'000)), 2'000'000'000u);
  // Across a second boundary with fewer nanoseconds in the later instant.
  EXPECT_EQ(m.measure(StreamInstant{10, 999'000'000}, StreamInstant{11, 1'000'000}), 2'000'000u);
}

TEST(Telemetry, FailuresOnlyRise) {
  Telemetry a;
  EXPECT_EQ(a.lost(), std::nullopt);
  a.raise_failure(OutputFailure::FormatChanged);
  EXPECT_EQ(a.lost(), OutputFailure::FormatChanged);
  a.raise_failure(OutputFailure::DeviceLost);
  a.raise_failure(OutputFailure::DriverError);
  // DeviceLost replaces the weaker FormatChanged, and the DriverError that follows can't replace
  // it.
  EXPECT_EQ(a.lost(), OutputFailure::DeviceLost);
  EXPECT_TRUE(a.failed());
}

TEST(StreamErrors, WhatTheErrorCallbackRecords) {
  using K = LibraryErrorKind;
  struct Case {
    K kind;
    std::optional<OutputFailure> lost;
    uint64_t incidents;
    bool realtime_denied;
  } cases[] = {
      {K::DeviceBusy, OutputFailure::FormatChanged, 0, false},
      {K::StreamInvalidated, OutputFailure::FormatChanged, 0, false},
      {K::DeviceNotAvailable, OutputFailure::DeviceLost, 0, false},
      {K::RouteChanged, std::nullopt, 0, false},
      {K::RealtimeDenied, std::nullopt, 0, true},
      {K::Xrun, std::nullopt, 1, false},
      {K::HostUnavailable, OutputFailure::DriverError, 0, false},
      {K::InvalidArgument, OutputFailure::DriverError, 0, false},
      {K::PermissionDenied, OutputFailure::DriverError, 0, false},
      {K::ResourceLimit, OutputFailure::DriverError, 0, false},
      {K::UnsupportedConfig, OutputFailure::DriverError, 0, false},
      {K::UnsupportedOperation, OutputFailure::DriverError, 0, false},
      {K::BackendSpecific, OutputFailure::DriverError, 0, false},
      {K::Other, OutputFailure::DriverError, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Telemetry t;
    record_stream_error(t, c.kind);
    EXPECT_EQ(t.lost(), c.lost);
    EXPECT_EQ(t.incidents(), c.incidents);
    EXPECT_EQ(t.report(0, {}, 48000, 0).realtime_denied, c.realtime_denied);
    EXPECT_EQ(t.report(0, {}, 48000, 0).reported_incidents, c.incidents);
  }
  // DeviceBusy alone would record FormatChanged, but arriving second it must not hide the lost
  // device.
  Telemetry order;
  record_stream_error(order, K::DeviceNotAvailable);
  record_stream_error(order, K::DeviceBusy);
  EXPECT_EQ(order.lost(), OutputFailure::DeviceLost);
}

}  // namespace
}  // namespace vm::audio
