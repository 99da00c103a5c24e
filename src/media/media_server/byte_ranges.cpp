/*
 * Clips each asked range to the file, drops those that select nothing, and refuses the rest if
 * they overlap. The count is tested first, so an overlong list costs no further work.
 */
#include "media/media_server/byte_ranges.hpp"

#include <algorithm>
#include <optional>

namespace vm::media_server {

namespace {

std::optional<ByteRange> within(const AskedRange& r, uint64_t size) {
  // An empty file has no last byte; leaving here keeps size - 1 from wrapping around.
  if (size == 0) return std::nullopt;
  const auto [first, last] = r;
  if (first < 0) {  // the last `last` bytes
    if (last <= 0) return std::nullopt;
    // For 100 bytes, (-1, 30) gives 70 to 99 and (-1, 500) gives 0 to 99.
    const uint64_t n = std::min(static_cast<uint64_t>(last), size);
    return ByteRange{size - n, size - 1};
  }
  const auto start = static_cast<uint64_t>(first);
  if (start >= size) return std::nullopt;
  if (last < 0) return ByteRange{start, size - 1};
  if (static_cast<uint64_t>(last) < start) return std::nullopt;
  return ByteRange{start, std::min(static_cast<uint64_t>(last), size - 1)};
}

// Sorts its own copy, so the plan keeps the order asked. Ends are inclusive: 0-10 and 10-19
// overlap, 0-9 and 10-19 do not.
bool any_overlap(std::vector<ByteRange> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i].first <= ranges[i - 1].last) return true;
  return false;
}

}  // namespace

RangePlan plan_byte_ranges(const std::vector<AskedRange>& asked, uint64_t size) {
  RangePlan plan;
  if (asked.empty()) return plan;
  if (asked.size() > kMaxRanges) {
    plan.verdict = RangeVerdict::Refused;
    return plan;
  }
  for (const auto& r : asked)
    if (auto b = within(r, size)) plan.ranges.push_back(*b);
  if (plan.ranges.empty()) {
    plan.verdict = RangeVerdict::Unsatisfiable;
    return plan;
  }
  if (any_overlap(plan.ranges)) {
    plan.ranges.clear();
    plan.verdict = RangeVerdict::Refused;
    return plan;
  }
  plan.verdict = RangeVerdict::Partial;
  return plan;
}

}  // namespace vm::media_server
