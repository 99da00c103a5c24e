// The layout of one line of the application log:
//   [<time>][<LEVEL>][<target>] <message after redaction>
// The time is local, RFC 3339: 2026-03-02T14:05:09.51+01:00 (nanoseconds only when not zero,
// trailing zeros removed; Z for a zero offset); empty when the year is outside 0..9999.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velmaris/base/log.hpp"

namespace vm::logging {

const char* level_name(LogLevel level);

// Async-signal-safe: the RFC 3339 text of `seconds`/`nanos` since the epoch at a fixed offset
// from UTC (in seconds), written to `out` (at least 40 bytes); returns its length, 0 when the
// year falls outside 0..9999.
size_t format_rfc3339(char* out, int64_t seconds, uint32_t nanos, int64_t utc_offset_seconds);

// The local offset from UTC in force at `seconds` since the epoch (0 when unknown).
int64_t local_utc_offset(int64_t seconds);

// The whole line without its line ending, for a record formatted at `seconds`/`nanos`.
std::string format_log_line(int64_t seconds, uint32_t nanos, int64_t utc_offset_seconds, LogLevel level,
                            std::string_view target, std::string_view message);

}  // namespace vm::logging
