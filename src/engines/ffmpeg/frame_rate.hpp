// The frame grid a video is edited on, from the two rates FFprobe gives for its stream.
#pragma once
#include <optional>
#include <string_view>

namespace vm::ffmpeg_rate {

// A stream rate as FFprobe writes it ("25/1", "30000/1001"): both sides plain decimals, the
// quotient finite and above 0; anything else is nullopt.
std::optional<double> parse_ratio(std::string_view text);

// The programme's frame rate. FFprobe's average (`avg_frame_rate`) is frames over duration, so a
// file joined from parts, or one with a short gap, averages a hair off its real grid (25.008 for
// a 25 i/s film), and every frame position computed from it drifts. An average within 0.5 % of the
// stream's declared rate (`r_frame_rate`) or of a broadcast rate is that rate, exactly (NTSC
// rates as their 1001 ratios); only a truly variable file keeps its average. An average that is
// not a positive finite number is returned unchanged, for the caller's own default.
double programme_rate(double average, std::optional<double> declared);

}  // namespace vm::ffmpeg_rate
