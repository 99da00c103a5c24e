/*
 * Parses FFprobe's rate ratios and snaps a measured average frame rate to an exact one, preferring
 * the stream's declared rate to the broadcast table.
 */
#include "engines/ffmpeg/frame_rate.hpp"

#include <charconv>
#include <cmath>

namespace vm::ffmpeg_rate {

namespace {

constexpr double kTolerance = 0.005;  // relative
// A declared rate this close to a broadcast rate is the same rate written with fewer digits
// ("2997/125" for 24000/1001).
constexpr double kSameRate = 1e-4;

constexpr double kBroadcast[] = {24000.0 / 1001.0, 24, 25, 30000.0 / 1001.0, 30, 48, 50, 60000.0 / 1001.0, 60};

std::optional<double> plain_decimal(std::string_view s) {
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool within(double value, double rate, double tolerance) { return std::abs(value - rate) <= tolerance * rate; }

// The broadcast rate nearest `value` within `tolerance`, if any.
std::optional<double> broadcast_rate(double value, double tolerance) {
  std::optional<double> best;
  // Tolerance windows of neighbouring rates overlap, so the nearest wins: 23.98 is within 0.5 % of
  // both 24 and 24000/1001 and becomes the latter, about 0.004 away instead of 0.02.
  for (double rate : kBroadcast)
    if (within(value, rate, tolerance) && (!best || std::abs(value - rate) < std::abs(value - *best))) best = rate;
  return best;
}

}  // namespace

std::optional<double> parse_ratio(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto num = plain_decimal(text.substr(0, slash));
  const auto den = plain_decimal(text.substr(slash + 1));
  // The negated comparison refuses NaN as well as a zero denominator, so "0/0" never reaches the
  // division.
  if (!num || !den || !(*den > 0)) return std::nullopt;
  const double q = *num / *den;
  if (!std::isfinite(q) || !(q > 0)) return std::nullopt;
  return q;
}

double programme_rate(double average, std::optional<double> declared) {
  if (!std::isfinite(average) || !(average > 0)) return average;
  // The declared rate settles close calls: an average of 23.98 with 24 declared gives 24, where
  // the table alone would give 24000/1001.
  if (declared && within(average, *declared, kTolerance)) return broadcast_rate(*declared, kSameRate).value_or(*declared);
  return broadcast_rate(average, kTolerance).value_or(average);
}

}  // namespace vm::ffmpeg_rate
