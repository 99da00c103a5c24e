/*
 * Recognises FFmpeg's progress time lines and converts their microseconds to seconds.
 */
#include "engines/ffmpeg/position_report.hpp"

#include <charconv>
#include <cmath>

#include "engines/ffmpeg/text.hpp"

namespace vm {

bool is_position_report(std::string_view line) {
  return line.size() >= 12 && (line.rfind("out_time_us=", 0) == 0 || line.rfind("out_time_ms=", 0) == 0);
}

std::optional<double> position_report_seconds(std::string_view line) {
  if (!is_position_report(line)) return std::nullopt;
  // Both keys are 12 bytes long, so one offset fits either: "out_time_us=1500000" leaves
  // "1500000", which becomes 1.5.
  std::string_view value = ffmpeg_text::trim(line.substr(12));
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty() || value.front() == '+') return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  // The whole value must be consumed, so "12x" is refused. A negative position is passed on.
  if (ec != std::errc() || end != value.data() + value.size() || std::isnan(v)) return std::nullopt;
  return v / 1'000'000.0;
}

}  // namespace vm
