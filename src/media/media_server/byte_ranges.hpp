// What a Range header asks of a file of known size, read the way HTTP reads it: a last byte
// past the end is the end, a suffix longer than the file is the whole file, ranges that start
// past the end are dropped, and the header is unsatisfiable only when none is left. A header
// with overlapping ranges or too many of them is refused outright: no client needs either, and
// one header of thousands of "0-" would otherwise ask for the file thousands of times.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

namespace vm::media_server {

// The form httplib parses "bytes=" into: (first, last) with -1 for an absent side, so (-1, n)
// is the last n bytes and (n, -1) everything from n on.
using AskedRange = std::pair<int64_t, int64_t>;

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // included
  bool operator==(const ByteRange&) const = default;
};

enum class RangeVerdict {
  Whole,          // no range asked: the whole file, 200
  Partial,        // 206 with `ranges`, each within the file, in the order asked
  Unsatisfiable,  // 416: no range overlaps the file
  Refused,        // 416: overlapping ranges, or more than kMaxRanges
};

inline constexpr std::size_t kMaxRanges = 32;

struct RangePlan {
  RangeVerdict verdict = RangeVerdict::Whole;
  std::vector<ByteRange> ranges;
};

RangePlan plan_byte_ranges(const std::vector<AskedRange>& asked, uint64_t size);

}  // namespace vm::media_server
