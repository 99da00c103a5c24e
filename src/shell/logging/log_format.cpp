/*
 * Builds one log line from a record's time, level, target and message. format_log_line drives the
 * work: format_rfc3339 writes the time into a stack buffer, redact_if_needed filters the message,
 * and the pieces are joined. The UTC offset is an argument, obtained beforehand from
 * local_utc_offset for instance, which leaves format_rfc3339 with plain integer arithmetic and no
 * time zone lookup. No state is kept between calls.
 */
#include "shell/logging/log_format.hpp"

#include <ctime>

#include "shell/logging/redaction.hpp"

namespace vm::logging {
namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Counting from 0000-03-01 puts the leap day at the end of the year, so one formula covers the
  // month lengths. Day 0 becomes 719468: era 4, year 369 of that era, day 306, which is month
  // index 10, so January 1. The last step then moves 1969 on to 1970.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// Fills from the right, so short values get leading zeros and digits beyond `width` are dropped.
char* put_digits(char* p, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

// Rounds down where C++ division rounds toward zero: second -1 becomes day -1 at second 86399 of
// that day.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return "INFO";
}

size_t format_rfc3339(char* out, int64_t seconds, uint32_t nanos, int64_t utc_offset_seconds) {
  const int64_t local = seconds + utc_offset_seconds;
  const int64_t days = floor_div(local, 86400);
  const int64_t of_day = local - days * 86400;
  int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  if (year < 0 || year > 9999) return 0;
  char* p = out;
  p = put_digits(p, static_cast<uint64_t>(year), 4);
  *p++ = '-';
  p = put_digits(p, month, 2);
  *p++ = '-';
  p = put_digits(p, day, 2);
  *p++ = 'T';
  p = put_digits(p, static_cast<uint64_t>(of_day / 3600), 2);
  *p++ = ':';
  p = put_digits(p, static_cast<uint64_t>(of_day / 60 % 60), 2);
  *p++ = ':';
  p = put_digits(p, static_cast<uint64_t>(of_day % 60), 2);
  if (nanos != 0) {
    *p++ = '.';
    char* frac = p;
    p = put_digits(p, nanos % 1000000000u, 9);
    while (p > frac && p[-1] == '0') --p;
  }
  if (utc_offset_seconds == 0) {
    *p++ = 'Z';
  } else {
    // The sign is written separately, so the digits come from the absolute value: -19800 gives
    // -05:30. Leftover seconds are dropped.
    const int64_t abs_offset = utc_offset_seconds < 0 ? -utc_offset_seconds : utc_offset_seconds;
    *p++ = utc_offset_seconds < 0 ? '-' : '+';
    p = put_digits(p, static_cast<uint64_t>(abs_offset / 3600 % 100), 2);
    *p++ = ':';
    p = put_digits(p, static_cast<uint64_t>(abs_offset / 60 % 60), 2);
  }
  return static_cast<size_t>(p - out);
}

int64_t local_utc_offset(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

std::string format_log_line(int64_t seconds, uint32_t nanos, int64_t utc_offset_seconds, LogLevel level,
                            std::string_view target, std::string_view message) {
  char time_text[48];
  const size_t time_len = format_rfc3339(time_text, seconds, nanos, utc_offset_seconds);
  // `body` may view the string held here, so this optional has to outlive the building of the
  // line.
  const auto redacted = redact_if_needed(message);
  const std::string_view body = redacted ? std::string_view(*redacted) : message;
  std::string line;
  line.reserve(time_len + target.size() + body.size() + 16);
  line += '[';
  line.append(time_text, time_len);
  line += "][";
  line += level_name(level);
  line += "][";
  line += target;
  line += "] ";
  line += body;
  return line;
}

}  // namespace vm::logging
